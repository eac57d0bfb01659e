# One fuzz target's fixed-seed run:
#   cmake -DTARGET=exe -DWORK=dir -DRUNS=n -DSEEDS=dir -P run_fuzz.cmake
# libFuzzer writes the inputs it finds into its first corpus folder, so that
# is a fresh folder of the build; the seed corpus of the source tree comes
# second, when it exists, and is only read. The target gets an empty TMPDIR
# of its own, which must be empty again when it ends.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/corpus ${WORK}/tmp)
set(ENV{TMPDIR} ${WORK}/tmp)
if(NOT IS_DIRECTORY "${SEEDS}")
  set(SEEDS "")
endif()
execute_process(COMMAND ${TARGET} -runs=${RUNS} -seed=1 -max_len=65536 -rss_limit_mb=2048 -timeout=20
  -artifact_prefix=${WORK}/ ${WORK}/corpus ${SEEDS} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${TARGET} failed (${result}); a failing input is kept in ${WORK}")
endif()
file(GLOB left LIST_DIRECTORIES true ${WORK}/tmp/*)
if(left)
  message(FATAL_ERROR "${TARGET} left scratch files behind: ${left}")
endif()
