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
endfunction()
