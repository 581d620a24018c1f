# Fails the build when the object built for AVX2 exports a symbol outside
# namespace quantumgate_avx2: such a symbol (an inline function or template
# instantiation shared with the plain build) could be picked by the linker for
# the plain code too and run AVX2 instructions on a processor without them.
# Local symbols (constant labels, the object's own helpers) cannot be picked
# by another object, and DW.ref.__gxx_personality_v0 is a data word the
# compiler gives every object that handles exceptions, the same in all.
# Every build type passes when the headers' inline functions are inlined
# there, which the project's optimisation level (never below -O1) ensures.
#   cmake -DNM=<nm> -DOBJECT=<object> -P check_avx2_symbols.cmake
execute_process(COMMAND ${NM} -C --defined-only --extern-only ${OBJECT}
                OUTPUT_VARIABLE symbols RESULT_VARIABLE failed)
if(failed OR NOT symbols MATCHES "quantumgate_avx2")
  message(FATAL_ERROR "cannot list the symbols of ${OBJECT}")
endif()
string(REPLACE "\n" ";" lines "${symbols}")
foreach(line IN LISTS lines)
  if(line AND NOT line MATCHES "quantumgate_avx2" AND NOT line MATCHES " DW\\.ref\\.__gxx_personality_v0$")
    message(FATAL_ERROR "${OBJECT} defines a symbol shared with the plain build: ${line}")
  endif()
endforeach()
