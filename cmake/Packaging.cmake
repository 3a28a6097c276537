# Release packages (cpack in a build folder; scripts/package.sh makes them all):
#   Windows builds: VX_AVI-<version>-win32.zip / -win64.zip with the DLL, both import libraries,
#                   the module definition, the headers, the CMake package and a README;
#   Linux builds:   the Debian packages libvx-avi1 (the shared library), libvx-avi-dev (headers,
#                   libVX_AVI.so, CMake package, pkg-config file) and vxavi (the tool).
# The version is the project's, here as in the library's soname and the DLL's version resource.

set(CPACK_PACKAGE_NAME VX_AVI)
set(CPACK_PACKAGE_VENDOR VX_AVI)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Camera stream to AVI recording and voice codec library (G.711, G.726, IMA ADPCM)")
set(CPACK_PACKAGE_CONTACT "VX_AVI developers")
set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_STRIP_FILES ON)

if(WIN32)
  math(EXPR vx_bits "${CMAKE_SIZEOF_VOID_P} * 8")
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME VX_AVI-${PROJECT_VERSION}-win${vx_bits})
  set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/README-windows.txt.in ${PROJECT_BINARY_DIR}/README.txt @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/README.txt DESTINATION . COMPONENT development)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_ALL runtime development)
  if(TARGET vxavi)
    list(APPEND CPACK_COMPONENTS_ALL tool)
  endif()
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(vx_deb_version "${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE}")

  set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libvx-avi${PROJECT_VERSION_MAJOR})
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
  # A shlibs file, so that programs built against the library depend on this package.
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
  set(CPACK_COMPONENT_RUNTIME_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION_SUMMARY}
 The shared library libVX_AVI.so.${PROJECT_VERSION_MAJOR}: camera or recorder packet streams with H.264
 video and G.711 / G.726 / IMA ADPCM audio become AVI files (AVI_API_*), and voice frames are
 encoded, decoded and transcoded in G.711, G.726, DVI4 and IMA ADPCM (QV_VOICE_*).")

  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libvx-avi-dev)
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "libvx-avi${PROJECT_VERSION_MAJOR} (= ${vx_deb_version})")
  set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION_SUMMARY} - development files
 Headers (vx_avi/recording.h, vx_avi/voice.h), the libVX_AVI.so link, the CMake package
 (find_package(VX_AVI), target VX_AVI::VX_AVI) and the pkg-config file vx_avi.pc.")

  set(CPACK_DEBIAN_TOOL_PACKAGE_NAME vxavi)
  set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION video)
  set(CPACK_COMPONENT_TOOL_DESCRIPTION "Command-line tool for VX_AVI camera streams and voice frames
 vxavi records camera streams into AVI files, repairs recordings that were never closed, builds
 camera streams from H.264 and WAV files, and encodes, decodes and transcodes voice frames in
 every QV_VOICE mode.")
endif()

include(CPack)
