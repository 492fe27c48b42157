# Installation and the Debian package (cpack -G DEB).
#
# The client, its toolkit library and both plug-ins live together in /usr/lib/zelvo: the plug-in
# host loads the plug-ins from the executable's own folder, and RPATH $ORIGIN lets each of them find
# libzelvo_embedding.so and libaria2_c_api.so there. /usr/bin/zelvo is a relative symlink to the real file; Qt resolves
# applicationDirPath() through /proc/self/exe, so the plug-ins are found when started by the link.
# Nothing built only for tests or benchmarks, and not the dev server, is installed.

set(ZELVO_PACKAGE_MAINTAINER "Zelvo desktop team <desktop@zelvo.invalid>"
    CACHE STRING "Maintainer field of the Debian package")
set(ZELVO_VENDOR "Mornix" CACHE STRING "Developer named in the AppStream metainfo")
# The date of the release named by the project version; change both together.
set(ZELVO_RELEASE_DATE "2026-12-16")

set(ZELVO_INSTALL_APPDIR "lib/zelvo")
set(packaging_src "${PROJECT_SOURCE_DIR}/packaging")
set(packaging_out "${CMAKE_BINARY_DIR}/packaging")

install(TARGETS zelvo zelvo_embedding aria2link_plugin shellreveal_plugin aria2_c_api
        RUNTIME DESTINATION "${ZELVO_INSTALL_APPDIR}"
        LIBRARY DESTINATION "${ZELVO_INSTALL_APPDIR}")
# Read from disk next to the executable (the tray icon), not from the resources.
install(FILES "${PROJECT_SOURCE_DIR}/assets/images/app_icon.ico" "${PROJECT_SOURCE_DIR}/assets/images/app_icon.png"
        DESTINATION "${ZELVO_INSTALL_APPDIR}/assets/images")

file(MAKE_DIRECTORY "${packaging_out}")
file(CREATE_LINK "../${ZELVO_INSTALL_APPDIR}/zelvo" "${packaging_out}/zelvo" SYMBOLIC)
install(FILES "${packaging_out}/zelvo" DESTINATION bin)

configure_file("${packaging_src}/zelvo.desktop.in" "${packaging_out}/${ZELVO_APP_ID}.desktop" @ONLY)
configure_file("${packaging_src}/zelvo.metainfo.xml.in" "${packaging_out}/${ZELVO_APP_ID}.metainfo.xml" @ONLY)
install(FILES "${packaging_out}/${ZELVO_APP_ID}.desktop" DESTINATION share/applications)
install(FILES "${packaging_out}/${ZELVO_APP_ID}.metainfo.xml" DESTINATION share/metainfo)

# Menu icons: our own drawing as the scalable icon, and PNGs rendered from it at the sizes menus
# and docks ask for, so that no icon theme has to scale a bitmap.
set(app_icon_svg "${PROJECT_SOURCE_DIR}/assets/images/src/app_icon.svg")
install(FILES "${app_icon_svg}" DESTINATION share/icons/hicolor/scalable/apps RENAME "${ZELVO_APP_ID}.svg")
add_executable(zelvo_hicolor_icons "${packaging_src}/HicolorIcons.cpp")
target_link_libraries(zelvo_hicolor_icons PRIVATE Qt6::Gui Qt6::Svg)
set(icon_sizes 16 24 32 48 64 128 256)
set(icon_files "")
foreach(size IN LISTS icon_sizes)
    set(icon "${packaging_out}/icons/${size}x${size}/apps/${ZELVO_APP_ID}.png")
    list(APPEND icon_files "${icon}")
    install(FILES "${icon}" DESTINATION "share/icons/hicolor/${size}x${size}/apps")
endforeach()
# A sanitizer build's tool would report Qt's one-time allocations as leaks and fail the build.
add_custom_command(OUTPUT ${icon_files}
    COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=0
            $<TARGET_FILE:zelvo_hicolor_icons> "${app_icon_svg}" "${packaging_out}/icons" "${ZELVO_APP_ID}" ${icon_sizes}
    DEPENDS zelvo_hicolor_icons "${app_icon_svg}"
    COMMENT "Rendering the menu icons"
    VERBATIM)
add_custom_target(zelvo_package_icons ALL DEPENDS ${icon_files})
# The install rules above need the icons: building the client renders them, as it builds its
# plug-ins.
add_dependencies(zelvo zelvo_package_icons)

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "zelvo")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "${ZELVO_VENDOR}")
set(CPACK_PACKAGE_CONTACT "${ZELVO_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
# Debug information stays in the build tree; the package carries stripped files.
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ZELVO_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION "net")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${ZELVO_WEBSITE}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Zelvo云盘 cloud drive desktop client")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Zelvo云盘 cloud drive desktop client
Sign in with a phone number, browse and manage the drive, share files and
folders, and upload and download with resumable transfers.
.
Zelvo云盘桌面客户端：手机号登录，浏览和管理云盘文件，分享，断点续传的上传与下载。")
# Linked libraries are found by dpkg-shlibdeps; our own private libraries sit in the build's
# output folder, where it is told to look for them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS "${CMAKE_BINARY_DIR}/bin")
# Loaded at run time rather than linked, so dpkg-shlibdeps cannot see them: Qt's SVG icon engine
# and image plug-in (libqt6svg6; the ICO reader for the tray comes with libqt6gui6), and xdg-open,
# which the shellreveal plug-in runs to open folders.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6svg6, xdg-utils")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-image-formats-plugins, fonts-noto-cjk, gnome-keyring")

include(CPack)
