# One Debian package per program, built by CPack from the install rules of its folder
# (cmake --build <dir> --target package; see package.sh). Each program folder is added
# with its component as the default, so its own install() calls need no COMPONENT.

include(GNUInstallDirs)

set(SUITE_VENDOR "Tessa Sistemas")
set(SUITE_MAINTAINER "Tessa Sistemas <suporte@tessaran.example>")
# The date of this version's changelog entry (RFC 5322).
set(SUITE_RELEASE_DATE "Thu, 17 Dec 2026 12:00:00 +0000")

# Everything the packages hold beside the programs (package.sh builds only these).
add_custom_target(suite_package_files)

# add_suite_program(FOLDER COMPONENT): add_subdirectory with the program's component
# as the default one of its install rules.
macro(add_suite_program FOLDER COMPONENT)
    set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME ${COMPONENT})
    add_subdirectory(${FOLDER})
    unset(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME)
endmacro()

# suite_package(COMPONENT MAN_PAGE path/Program.1 [DEPENDS "pkg, pkg"] [CONFFILES /etc/...])
# The package's manual page (gzipped), copyright and changelog, and its CPack fields.
# Its description is cmake/packaging/COMPONENT.description: the synopsis on the first
# line, then the long description, in English and in Portuguese.
function(suite_package COMPONENT)
    cmake_parse_arguments(ARG "" "MAN_PAGE;DEPENDS" "CONFFILES" ${ARGN})
    string(TOUPPER ${COMPONENT} upper)
    set(work ${CMAKE_BINARY_DIR}/packaging/${COMPONENT})
    file(MAKE_DIRECTORY ${work})

    # The page's source names the version as @PROJECT_VERSION@.
    get_filename_component(page ${ARG_MAN_PAGE} NAME)
    configure_file(${CMAKE_SOURCE_DIR}/${ARG_MAN_PAGE} ${work}/${page} @ONLY)
    set(page_gz ${work}/${page}.gz)
    # -n: no name or time stamp, so that the package is reproducible.
    add_custom_command(OUTPUT ${page_gz}
        COMMAND sh -c "gzip -9n -c \"$1\" > \"$2\"" gzip ${work}/${page} ${page_gz}
        DEPENDS ${work}/${page}
        VERBATIM)
    install(FILES ${page_gz} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${COMPONENT})

    set(docs ${CMAKE_INSTALL_DATADIR}/doc/${COMPONENT})
    configure_file(${CMAKE_SOURCE_DIR}/cmake/packaging/copyright.in ${work}/copyright @ONLY)
    configure_file(${CMAKE_SOURCE_DIR}/cmake/packaging/changelog.in ${work}/changelog @ONLY)
    set(changelog_gz ${work}/changelog.gz)
    add_custom_command(OUTPUT ${changelog_gz}
        COMMAND sh -c "gzip -9n -c \"$1\" > \"$2\"" gzip ${work}/changelog ${changelog_gz}
        DEPENDS ${work}/changelog
        VERBATIM)
    add_custom_target(${COMPONENT}_package_files ALL DEPENDS ${page_gz} ${changelog_gz})
    add_dependencies(suite_package_files ${COMPONENT}_package_files)
    install(FILES ${work}/copyright ${changelog_gz} DESTINATION ${docs} COMPONENT ${COMPONENT})

    set(description_file ${CMAKE_SOURCE_DIR}/cmake/packaging/${COMPONENT}.description)
    set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${description_file})
    file(READ ${description_file} description)
    string(STRIP "${description}" description)
    set(CPACK_COMPONENT_${upper}_DESCRIPTION "${description}" PARENT_SCOPE)
    set(CPACK_DEBIAN_${upper}_PACKAGE_NAME ${COMPONENT} PARENT_SCOPE)
    set(CPACK_DEBIAN_${upper}_FILE_NAME DEB-DEFAULT PARENT_SCOPE)
    if(ARG_DEPENDS)
        set(CPACK_DEBIAN_${upper}_PACKAGE_DEPENDS "${ARG_DEPENDS}" PARENT_SCOPE)
    endif()
    if(ARG_CONFFILES)
        list(JOIN ARG_CONFFILES "\n" lines)
        file(WRITE ${work}/conffiles "${lines}\n")
        set(CPACK_DEBIAN_${upper}_PACKAGE_CONTROL_EXTRA ${work}/conffiles PARENT_SCOPE)
    endif()
endfunction()

# The CPack settings shared by every package; call after the suite_package() calls.
macro(suite_packages_done)
    set(CPACK_GENERATOR DEB)
    set(CPACK_PACKAGE_NAME tessa-suite)
    set(CPACK_PACKAGE_VENDOR "${SUITE_VENDOR}")
    set(CPACK_PACKAGE_CONTACT "${SUITE_MAINTAINER}")
    set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
    # CPack's own default, which it leaves out: each package's synopsis is the first
    # line of its description, not the project's.
    set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CMAKE_PROJECT_NAME} built using CMake")
    # Installed into a staging folder through DESTDIR with the prefix /usr, whatever the
    # build's own prefix, so that install scripts see the prefix the package has.
    set(CPACK_SET_DESTDIR ON)
    set(CPACK_INSTALL_PREFIX /usr)
    set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
    set(CPACK_STRIP_FILES ON)
    set(CPACK_DEB_COMPONENT_INSTALL ON)
    set(CPACK_COMPONENTS_ALL norvasign pausora renovix arkivo)
    set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${SUITE_MAINTAINER}")
    set(CPACK_DEBIAN_PACKAGE_SECTION utils)
    set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
    set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR})
    include(CPack)
endmacro()
