# What the Windows DLL carries beyond its code: the version resource, and import libraries for
# both tool chains beside it (MinGW's libVX_AVI.dll.a comes from the link itself; MSVC's
# VX_AVI.lib is made from the same module definition that fixes the DLL's names and ordinals).

math(EXPR VX_AVI_DLL_BITS "${CMAKE_SIZEOF_VOID_P} * 8")
configure_file(${PROJECT_SOURCE_DIR}/src/VX_AVI.rc.in ${PROJECT_BINARY_DIR}/VX_AVI.rc @ONLY)
target_sources(VX_AVI PRIVATE ${PROJECT_BINARY_DIR}/VX_AVI.rc)

if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(vx_dlltool_machine i386:x86-64)
else()
  set(vx_dlltool_machine i386)
endif()
find_program(VX_LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-14 REQUIRED)
set(VX_AVI_DEF ${PROJECT_SOURCE_DIR}/src/VX_AVI.def)
set(VX_AVI_MSVC_IMPORT_LIB ${CMAKE_ARCHIVE_OUTPUT_DIRECTORY}/VX_AVI.lib)
# On i386 the undecorated cdecl names of the .def become the MSVC symbols _AVI_API_Open and so on,
# imported by their plain names.
add_custom_command(OUTPUT ${VX_AVI_MSVC_IMPORT_LIB}
  COMMAND ${VX_LLVM_DLLTOOL} -m ${vx_dlltool_machine} -d ${VX_AVI_DEF} -D VX_AVI.dll -l ${VX_AVI_MSVC_IMPORT_LIB}
  DEPENDS ${VX_AVI_DEF}
  COMMENT "MSVC import library VX_AVI.lib (${vx_dlltool_machine})")
add_custom_target(VX_AVI_msvc_import_lib ALL DEPENDS ${VX_AVI_MSVC_IMPORT_LIB})

install(FILES ${VX_AVI_MSVC_IMPORT_LIB} ${VX_AVI_DEF} DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
