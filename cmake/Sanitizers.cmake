# Sanitizer builds apply to every target of the tree, so that what the tests exercise is
# instrumented end to end (third-party libraries from Debian are not).
if(ZELVO_SANITIZE AND ZELVO_TSAN)
    message(FATAL_ERROR "ZELVO_SANITIZE and ZELVO_TSAN cannot be combined")
endif()

if(ZELVO_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined
                        -fno-sanitize=vptr -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
endif()

if(ZELVO_TSAN)
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
endif()
