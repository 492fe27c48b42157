# Sanitizer builds apply to every target of the tree, so that what the tests exercise is
# instrumented end to end (third-party libraries from Debian are not).
if(ZELVO_SANITIZE AND ZELVO_TSAN)
    message(FATAL_ERROR "ZELVO_SANITIZE and ZELVO_TSAN cannot be combined")
endif()

if(ZELVO_SANITIZE)
    # -Og: the optimisations that keep code debuggable. The client's and the dev server's code
    # (JSON, coroutines, hashing loops) runs much faster under the sanitizers: the whole suite
    # needed a third less CPU. The test programs themselves stay at -O0 (tests/CMakeLists.txt):
    # they run little code and are the largest files to compile.
    add_compile_options(-Og -fsanitize=address,undefined -fno-sanitize-recover=undefined
                        -fno-sanitize=vptr -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
endif()

if(ZELVO_TSAN)
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
endif()
