# What an installation holds besides the program and its library, and the Debian package made
# of it by `cpack -G DEB` (configure with -DCMAKE_INSTALL_PREFIX=/usr for the package).

set(MAVLIN_VERSION 1.16.0)

# The manual page, compressed as manual pages are shipped (no time stamp: the same page gives
# the same bytes).
set(man_source ${PROJECT_SOURCE_DIR}/docs/mavlin.1)
set(man_gz ${PROJECT_BINARY_DIR}/docs/mavlin.1.gz)
add_custom_command(OUTPUT ${man_gz}
                   COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/docs
                   COMMAND gzip -9n -c ${man_source} > ${man_gz}
                   DEPENDS ${man_source}
                   COMMENT "Compressing the manual page")
set(changelog_source ${PROJECT_SOURCE_DIR}/packaging/changelog)
set(changelog_gz ${PROJECT_BINARY_DIR}/docs/changelog.Debian.gz)
add_custom_command(OUTPUT ${changelog_gz}
                   COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/docs
                   COMMAND gzip -9n -c ${changelog_source} > ${changelog_gz}
                   DEPENDS ${changelog_source}
                   COMMENT "Compressing the change log")
add_custom_target(mavlin_docs ALL DEPENDS ${man_gz} ${changelog_gz})

install(FILES ${man_gz} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# bash-completion looks here below every data folder (/usr/share, /usr/local/share).
install(FILES ${PROJECT_SOURCE_DIR}/packaging/bash-completion/mavlin
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${changelog_gz} DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_PACKAGE_NAME mavlin)
set(CPACK_PACKAGE_VERSION ${MAVLIN_VERSION})
set(CPACK_PACKAGE_VENDOR "mavlin developers")
set(CPACK_PACKAGE_CONTACT "mavlin developers <maintainers@users.noreply.c-seed-aabd18e5.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "moves MPEG transport streams and raw Ethernet traffic")
set(CPACK_PACKAGE_DESCRIPTION
    "mavlin is a console program that moves MPEG transport streams and raw Ethernet
traffic between files, the network and an Ethernet interface: it sends a
transport stream file as a paced IEEE 1722 (AVTP) stream, forwards such a
stream as RTP over UDP, captures every frame into pcap-ng files and replays
captures with their recorded spacing.")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries the program and the device library link come from dpkg-shlibdeps; the
# maintainer scripts need debconf (the capture-rights question), adduser (the group) and
# setcap (offered, not required: without it the question cannot be followed and says so).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/source_linux/tellura2_api)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "debconf (>= 0.5) | debconf-2.0, adduser")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libcap2-bin")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "tshark, tcpdump")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    "${PROJECT_SOURCE_DIR}/packaging/debian/config;${PROJECT_SOURCE_DIR}/packaging/debian/templates;${PROJECT_SOURCE_DIR}/packaging/debian/postinst;${PROJECT_SOURCE_DIR}/packaging/debian/postrm"
)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_GENERATOR DEB)
include(CPack)
