# Precompiled headers. The sanitizer build parses the same Qt, standard library and GoogleTest
# headers in every translation unit; three headers compiled once each (libraries without UI, UI
# libraries, test programs) replace that parse. Each set belongs to an object library that builds
# nothing else, and the targets reuse it: a header set per target would be compiled thirty times.
# GCC checks that a reused header was compiled with compatible options and falls back to the
# plain headers otherwise (-Winvalid-pch says so), so a mismatch costs time, never correctness.
option(ZELVO_PRECOMPILED_HEADERS "Compile the common headers once and reuse them" ON)

set(ZELVO_PRECOMPILED_DIR "${CMAKE_CURRENT_LIST_DIR}/precompiled")
if(ZELVO_PRECOMPILED_HEADERS)
    # mpv's compile flags define _REENTRANT, and a header compiled without it is refused where it
    # is defined. -pthread defines it for every file (the programs all run threads anyway).
    add_compile_options(-pthread)
endif()

# zelvo_precompiled_set(<kind> <libraries whose headers it includes...>)
function(zelvo_precompiled_set kind)
    if(ZELVO_PRECOMPILED_HEADERS)
        add_library(zelvo_pch_${kind} OBJECT "${ZELVO_PRECOMPILED_DIR}/empty.cpp")
        target_precompile_headers(zelvo_pch_${kind} PRIVATE "${ZELVO_PRECOMPILED_DIR}/${kind}.h")
        target_link_libraries(zelvo_pch_${kind} PRIVATE ${ARGN})
    endif()
endfunction()

zelvo_precompiled_set(core Qt6::Core QCoro6::Core nlohmann_json::nlohmann_json)
zelvo_precompiled_set(gui Qt6::Widgets QCoro6::Core nlohmann_json::nlohmann_json)

# zelvo_use_precompiled(<target> core|gui|tests)
function(zelvo_use_precompiled target kind)
    if(ZELVO_PRECOMPILED_HEADERS)
        target_precompile_headers(${target} REUSE_FROM zelvo_pch_${kind})
    endif()
endfunction()
