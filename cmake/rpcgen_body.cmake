# Runs rpcgen on one XDR description and adapts its output to input from the
# wire: every string, byte array and array is decoded through the bounded
# primitives, which never allocate more than the record still holds, and
# every enumeration can hold any 32-bit value in C++.
#
# Arguments: -DRPCGEN=<rpcgen> -DSRC=<dir of the .x> -DNAME=<base name>
#            -DOUT=<output dir>
set(work ${OUT}/rpcgen-${NAME})  # rpcgen names its guards after its output
file(REMOVE_RECURSE ${work})     # and will not overwrite a file
file(MAKE_DIRECTORY ${work})
foreach(kind h c)
  # -i 0: no inline fast paths, which read words straight from the stream's
  # buffer; a record stream fed fragments of odd lengths leaves them unaligned.
  execute_process(COMMAND ${RPCGEN} -i 0 -${kind} -o ${work}/${NAME}.${kind} ${NAME}.x
                  WORKING_DIRECTORY ${SRC} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "rpcgen -${kind} ${NAME}.x failed")
  endif()
  file(READ ${work}/${NAME}.${kind} code)
  if(kind STREQUAL "h")
    string(REGEX REPLACE "\nenum ([a-z0-9_]+) {" "\nenum \\1 NDMP_ENUM_BASE {" code "${code}")
  else()
    foreach(prim string bytes array)
      string(REPLACE "xdr_${prim} (" "ndmp_xdr_${prim} (" code "${code}")
    endforeach()
  endif()
  file(WRITE ${OUT}/${NAME}.${kind} "${code}")
endforeach()
file(REMOVE_RECURSE ${work})
