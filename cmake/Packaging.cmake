# What a user installs, and the two Debian packages CPack makes of it (scripts/package):
#   tamarisk      the program, its desktop entry, icons, AppStream metadata, manual pages
#   tamarisk-sim  the practice site and its admin tool, which a user does not need
include(GNUInstallDirs)

# The packages' Maintainer and changelog signature. The default is a reserved name that can never
# receive mail: set the real address when the packages are published.
set(TAMARISK_PACKAGE_MAINTAINER "Tamarisk developers <dev@tamarisk.invalid>"
    CACHE STRING "Maintainer of the Debian packages, \"Name <address>\"")

set(pkg_src ${PROJECT_SOURCE_DIR}/packaging)
set(pkg_out ${PROJECT_BINARY_DIR}/packaging)

# The release date shown in the metadata and the changelog: the date of the commit built.
execute_process(COMMAND git -C ${PROJECT_SOURCE_DIR} log -1 --format=%cs
                OUTPUT_VARIABLE TAMARISK_RELEASE_DATE OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
execute_process(COMMAND git -C ${PROJECT_SOURCE_DIR} log -1 --format=%cD
                OUTPUT_VARIABLE TAMARISK_RELEASE_DATE_RFC OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(NOT TAMARISK_RELEASE_DATE OR NOT TAMARISK_RELEASE_DATE_RFC)
    string(TIMESTAMP TAMARISK_RELEASE_DATE "%Y-%m-%d" UTC)
    string(TIMESTAMP TAMARISK_RELEASE_DATE_RFC "%a, %d %b %Y %H:%M:%S +0000" UTC)
endif()
configure_file(${pkg_src}/local.tamarisk.Tamarisk.metainfo.xml.in
               ${pkg_out}/local.tamarisk.Tamarisk.metainfo.xml @ONLY)

# Each package's /usr/share/doc: the copyright and a compressed changelog, as Debian wants.
set(doc_components tamarisk sim)
set(doc_packages tamarisk tamarisk-sim)
set(changelogs)
foreach(component package IN ZIP_LISTS doc_components doc_packages)
    set(TAMARISK_PACKAGE_NAME ${package})
    configure_file(${pkg_src}/changelog.in ${pkg_out}/${package}/changelog @ONLY)
    add_custom_command(OUTPUT ${pkg_out}/${package}/changelog.gz
                       COMMAND gzip -9nkf ${pkg_out}/${package}/changelog
                       DEPENDS ${pkg_out}/${package}/changelog VERBATIM)
    list(APPEND changelogs ${pkg_out}/${package}/changelog.gz)
    install(FILES ${pkg_src}/copyright ${pkg_out}/${package}/changelog.gz
            DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
endforeach()
add_custom_target(tamarisk_changelogs ALL DEPENDS ${changelogs})

# The icon is drawn once as SVG; the fixed sizes are rendered from it.
set(icon_sizes 16 22 24 32 48 64 128 256)
find_program(RSVG_CONVERT rsvg-convert)
if(RSVG_CONVERT)
    set(icon_pngs)
    foreach(size IN LISTS icon_sizes)
        set(png ${pkg_out}/icons/${size}x${size}/tamarisk.png)
        add_custom_command(OUTPUT ${png}
                           COMMAND ${CMAKE_COMMAND} -E make_directory ${pkg_out}/icons/${size}x${size}
                           COMMAND ${RSVG_CONVERT} -w ${size} -h ${size} -o ${png} ${pkg_src}/tamarisk.svg
                           DEPENDS ${pkg_src}/tamarisk.svg VERBATIM)
        list(APPEND icon_pngs ${png})
        install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
                COMPONENT tamarisk)
    endforeach()
    add_custom_target(tamarisk_icons ALL DEPENDS ${icon_pngs})
else()
    message(WARNING "rsvg-convert (librsvg2-bin) not found: the package gets the SVG icon only")
endif()

install(TARGETS tamarisk RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tamarisk)
install(FILES ${pkg_src}/tamarisk.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT tamarisk)
install(FILES ${pkg_src}/tamarisk.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
        COMPONENT tamarisk)
install(FILES ${pkg_out}/local.tamarisk.Tamarisk.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo
        COMPONENT tamarisk)
install(FILES ${PROJECT_BINARY_DIR}/man/man1/tamarisk.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
        COMPONENT tamarisk)
install(FILES ${PROJECT_BINARY_DIR}/man/ja/man1/tamarisk.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/ja/man1
        COMPONENT tamarisk)

# The practice site finds its scenarios in ../share/tamarisk-sim/scenarios beside itself.
install(TARGETS tamarisk-sim tamarisk-simctl RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT sim)
set(sim_man_pages)
foreach(tool tamarisk-sim tamarisk-simctl)
    add_custom_command(OUTPUT ${pkg_out}/man/${tool}.1.gz
                       COMMAND ${CMAKE_COMMAND} -E make_directory ${pkg_out}/man
                       COMMAND gzip -9nc ${pkg_src}/${tool}.1 > ${pkg_out}/man/${tool}.1.gz
                       DEPENDS ${pkg_src}/${tool}.1 VERBATIM)
    list(APPEND sim_man_pages ${pkg_out}/man/${tool}.1.gz)
endforeach()
add_custom_target(tamarisk_sim_man_pages ALL DEPENDS ${sim_man_pages})
install(FILES ${sim_man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT sim)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/sim/scenarios DESTINATION ${CMAKE_INSTALL_DATADIR}/tamarisk-sim
        COMPONENT sim FILES_MATCHING PATTERN "*.json")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tamarisk)
set(CPACK_PACKAGE_VENDOR "The Tamarisk developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${TAMARISK_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_COMPONENTS_ALL tamarisk sim)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Stripped programs in the packages; the debug information goes to tamarisk-dbgsym and
# tamarisk-sim-dbgsym, where the crash traces find it once installed.
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)

set(CPACK_DEBIAN_TAMARISK_PACKAGE_NAME tamarisk)
# The browser engine's helper program (libqt6webenginecore6-bin) comes with the engine's own
# shlibs entry; the package test checks that it stays among the Depends.
set(CPACK_DEBIAN_TAMARISK_PACKAGE_RECOMMENDS "fonts-noto-cjk, fonts-noto-color-emoji")
set(CPACK_DEBIAN_TAMARISK_PACKAGE_SUGGESTS "tamarisk-sim")
set(CPACK_COMPONENT_TAMARISK_DESCRIPTION
    "bids on a Japanese auction site at the last moment
Tamarisk shows your watch list from a Japanese auction site. Reserve a
maximum bid and a lead time on an item, and at the firing time the program
bids for you through its own browser pane, logged in to your account. It
follows rivals' bids up to your budget, keeps a server-corrected clock and
explains its health in plain Japanese. It needs an X11 display.")

set(CPACK_DEBIAN_SIM_PACKAGE_NAME tamarisk-sim)
set(CPACK_DEBIAN_SIM_PACKAGE_SECTION devel)
set(CPACK_COMPONENT_SIM_DESCRIPTION
    "local practice auction site for Tamarisk
A practice auction site on 127.0.0.1 with listings, bidding, login and
images, a stand-in for the maker's service and two time servers, plus an
admin interface that records every bid. Tamarisk's demo and tests run
against it; a user does not need it.")

include(CPack)
