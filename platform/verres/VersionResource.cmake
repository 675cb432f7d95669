# videvov_version_resource(target
#   FILE_VERSION a.b.c.d PRODUCT_VERSION a.b.c.d
#   [FILE_OS n] [FILE_TYPE n] [FILE_SUBTYPE n]
#   [TRANSLATION <language hex> <code page hex> | NO_TRANSLATION]
#   [STRINGS "Name=Value" ...])
# Embeds a version block in the target (see win/verres.h). The translation is
# 0409 04b0 (US English, Unicode) unless given; OS, type and subtype (decimal,
# or hex with 0x) are 0x40004, 1 and 0 unless given.
function(videvov_version_resource target)
  cmake_parse_arguments(ARG "NO_TRANSLATION" "FILE_VERSION;PRODUCT_VERSION;FILE_OS;FILE_TYPE;FILE_SUBTYPE" "TRANSLATION;STRINGS" ${ARGN})
  foreach(kind FILE PRODUCT)
    string(REPLACE "." " " numbers "${ARG_${kind}_VERSION}")
    string(APPEND text "${kind}VERSION ${numbers}\\n")
  endforeach()
  foreach(field OS TYPE SUBTYPE)
    if(DEFINED ARG_FILE_${field})
      string(APPEND text "FILE${field} ${ARG_FILE_${field}}\\n")
    endif()
  endforeach()
  if(NOT ARG_NO_TRANSLATION)
    if(NOT ARG_TRANSLATION)
      set(ARG_TRANSLATION 0409 04b0)
    endif()
    list(JOIN ARG_TRANSLATION " " translation)
    string(APPEND text "TRANSLATION ${translation}\\n")
  endif()
  foreach(entry IN LISTS ARG_STRINGS)
    string(REPLACE "\\" "\\\\" entry "${entry}")
    string(REPLACE "\"" "\\\"" entry "${entry}")
    string(APPEND text "STRING ${entry}\\n")
  endforeach()
  set(source "${CMAKE_CURRENT_BINARY_DIR}/${target}_version.c")
  file(GENERATE OUTPUT "${source}" CONTENT
"/* The version block's description, read by GetFileVersionInfoA. */
__attribute__((section(\".vrlversion\"), used))
static const char videvov_version_resource[] = \"${text}\";
")
  target_sources(${target} PRIVATE "${source}")
  # C, so no precompiled C++ header (also when added after the headers were set).
  set_source_files_properties("${source}" TARGET_DIRECTORY ${target} PROPERTIES SKIP_PRECOMPILE_HEADERS ON SKIP_UNITY_BUILD_INCLUSION ON)
  set_property(TARGET ${target} PROPERTY VIDEVOV_VERSION_BLOCK ON)
endfunction()

# The suite's deliverables that declare no block of their own get the
# product's, so that every file an installation holds tells its version:
# target, then its file description. Run at the end of the top directory.
set(VIDEVOV_DELIVERABLES
  vrlCk "Vorlent PKCS#11 Module"
  vrlCsp "Vorlent Cryptographic Service Provider"
  vrlGscProxy "Vorlent GSC-IS Proxy"
  vrlCmPC "Vorlent Unblock Card-Module Plug-in"
  vrlHGina "Vorlent Logon Helper"
  vrlCertProp "Vorlent Certificate Propagation"
  vrlCertPropCore "Vorlent Certificate Propagation Core"
  vrlCertPropHost "Vorlent Certificate Propagation Host"
  vrlCB "Vorlent Soft-Button Control"
  vrlCMB "Vorlent Message-Box Control"
  vrlEtUpd "Vorlent Entrust Enabler"
  vrlCspDiag "Vorlent CSP Diagnostic Plug-in"
  vrlCkDiag "Vorlent PKCS#11 Diagnostic Plug-in"
  vrlIOPDiag "Vorlent Card I/O Diagnostic Plug-in"
  vrlScMon "Vorlent Card Monitor"
  vrlCPKCS12 "Vorlent PKCS#12 Import Library"
  vrlPKCS12 "Vorlent PKCS#12 Import"
  vrlCSPReg "Vorlent CSP Registration"
  vrlCAMTimeout "Vorlent PIN-Cache Time-out"
  vrlGINAReg "Vorlent GINA Restore"
  yvellinstall "Vorlent USB-Token Driver Installer"
  trace "Vorlent Logging Library"
  CACHE INTERNAL "")

function(videvov_version_deliverables)
  set(list ${VIDEVOV_DELIVERABLES})
  list(LENGTH list count)
  math(EXPR last "${count} - 1")
  foreach(at RANGE 0 ${last} 2)
    math(EXPR next "${at} + 1")
    list(GET list ${at} target)
    list(GET list ${next} description)
    if(NOT TARGET ${target})
      continue()
    endif()
    get_target_property(declared ${target} VIDEVOV_VERSION_BLOCK)
    if(declared)
      continue()
    endif()
    get_target_property(kind ${target} TYPE)
    set(type 1)
    if(NOT kind STREQUAL "EXECUTABLE")
      set(type 2)
    endif()
    videvov_version_resource(${target}
      FILE_VERSION ${PROJECT_VERSION}.0.0 PRODUCT_VERSION ${PROJECT_VERSION}.0.0 FILE_TYPE ${type}
      STRINGS "CompanyName=Vorlent" "FileDescription=${description}" "FileVersion=${PROJECT_VERSION}.0.0"
              "ProductName=Videvov Client" "ProductVersion=${PROJECT_VERSION}.0.0")
  endforeach()
endfunction()
