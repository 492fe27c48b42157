# zelvo_library(<target> DIR <folder below src/> SOURCES <files...>
#               [DEPS <our libraries...>] [LIBS <third-party targets...>])
#
# One static library of the client. Its headers are published to the rest of the build through
# a folder of links of its own (build/include/<target>/<folder>/<header>), and our libraries are
# linked PRIVATE: a file can include "net/ApiClient.h" only when its library names zelvo_net, so
# an include against the layering does not compile. Third-party libraries are PUBLIC.
function(zelvo_library target)
    cmake_parse_arguments(L "" "DIR" "SOURCES;DEPS;LIBS" ${ARGN})
    set(src_dir "${PROJECT_SOURCE_DIR}/src/${L_DIR}")
    set(include_root "${CMAKE_BINARY_DIR}/include/${target}")
    file(REMOVE_RECURSE "${include_root}")
    set(sources "")
    foreach(file IN LISTS L_SOURCES)
        list(APPEND sources "${src_dir}/${file}")
        if(file MATCHES "\\.h$")
            get_filename_component(sub "${file}" DIRECTORY)
            file(MAKE_DIRECTORY "${include_root}/${L_DIR}/${sub}")
            file(CREATE_LINK "${src_dir}/${file}" "${include_root}/${L_DIR}/${file}" SYMBOLIC)
        endif()
    endforeach()
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC "${include_root}")
    if(L_DEPS)
        target_link_libraries(${target} PRIVATE ${L_DEPS})
    endif()
    if(L_LIBS)
        target_link_libraries(${target} PUBLIC ${L_LIBS})
    endif()
endfunction()
