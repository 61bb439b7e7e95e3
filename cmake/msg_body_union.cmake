# Writes the message-buffer body union: every request, reply and post body that
# the XDR descriptions define, version by version, each preceded by the
# version's error overlay, so that a new body needs no edit elsewhere.
#
# Arguments: -DXFILES=<.x files in union order, ';'-separated as '|'>
#            -DOUT=<header to write>
string(REPLACE "|" ";" XFILES "${XFILES}")
set(members "")
set(includes "")
set(v9 "")
foreach(x ${XFILES})
  get_filename_component(name ${x} NAME_WE)
  string(REGEX MATCH "ndmp([0-9])" _ ${name})
  set(v ${CMAKE_MATCH_1})
  string(APPEND includes "#include \"ndmp/core/${name}.h\"\n")
  file(STRINGS ${x} lines REGEX "^(struct|union|typedef)[ \t]")
  set(block "")
  if(NOT v EQUAL 0)
    string(APPEND block "    ndmp${v}_error ndmp${v}_error_reply;\n")
  endif()
  foreach(line ${lines})
    set(type "")
    if(line MATCHES "^(struct|union)[ \t]+(ndmp${v}_[a-z0-9_]+_(request|reply|post))([ \t{]|$)")
      set(type ${CMAKE_MATCH_2})
    elseif(line MATCHES "^typedef[ \t]+[a-z0-9_]+[ \t]+(ndmp${v}_[a-z0-9_]+_(request|reply|post))[ \t]*;")
      set(type ${CMAKE_MATCH_1})
    endif()
    if(type)
      string(APPEND block "    ${type} ${type}_body;\n")
    endif()
  endforeach()
  if(v EQUAL 9)
    set(v9 "${block}")
  else()
    string(APPEND members "${block}")
  endif()
endforeach()
string(APPEND members "    ndmp0_error error;\n    ndmp3_unfortunate_error unf3_error;\n${v9}")
file(WRITE ${OUT}.tmp "/* Generated from the XDR descriptions; do not edit. */
#ifndef NDMP_MSG_BODY_H
#define NDMP_MSG_BODY_H
${includes}#include \"ndmp/core/ndmp_unfortunate_error.h\"

union ndmp_msg_body {
${members}};

#endif
")
# Rewrite only on change so that a rebuild does not recompile everything.
execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different ${OUT}.tmp ${OUT})
file(REMOVE ${OUT}.tmp)
