# cmake -DOBJDUMP=<objdump> -DBINARY=<file> -P check_instruction_sets.cmake
#
# Fails when the binary holds an instruction of an extension that no kernel gate checks. The kernel sets
# are chosen on the SSE2, SSE4.2, AVX and AVX2 feature bits alone; BMI1, BMI2, FMA, LZCNT, POPCNT and
# MOVBE are separate CPUID bits that a processor or a hypervisor may clear while it reports AVX2, and an
# instruction of theirs ends such a run with SIGILL, or for LZCNT decodes as BSR with another result.
# TZCNT is left out: the compiler emits it for every target as REP BSF, which a processor without BMI1
# runs as BSF, with the same result for the non-zero operands it is used on.
if(NOT OBJDUMP OR NOT BINARY)
  message(FATAL_ERROR "OBJDUMP and BINARY are required")
endif()
set(listing ${CMAKE_CURRENT_BINARY_DIR}/instruction_sets_listing.txt)
execute_process(COMMAND ${OBJDUMP} -d --no-show-raw-insn ${BINARY} OUTPUT_FILE ${listing} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} failed on ${BINARY}")
endif()
set(ungated "\t(andn|bextr|blsi|blsmsk|blsr|bzhi|lzcnt|mulx|pdep|pext|rorx|sarx|shlx|shrx|popcnt|movbe|vfn?m(add|sub)[a-z0-9]*)[ \t]")
file(STRINGS ${listing} hits REGEX "${ungated}")
file(REMOVE ${listing})
list(LENGTH hits count)
if(count GREATER 0)
  list(SUBLIST hits 0 5 first)
  list(JOIN first "\n" shown)
  message(FATAL_ERROR "${BINARY} holds ${count} instructions that no kernel gate checks, e.g.\n${shown}")
endif()
