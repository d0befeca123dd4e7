# What only developers build: the test suites and benchmarks, and with
# UPSPROBE_BUILD_FUZZERS the libFuzzer targets instead.
option(UPSPROBE_BUILD_TESTS "Build the tests" ON)
option(UPSPROBE_BUILD_BENCHMARKS "Build the benchmarks (needs Google Benchmark)" ON)

enable_testing()
if(UPSPROBE_BUILD_FUZZERS)
  add_subdirectory(fuzz)
endif()
if(UPSPROBE_BUILD_TESTS)
  add_subdirectory(tests)
endif()
if(UPSPROBE_BUILD_TESTS AND UPSPROBE_BUILD_BENCHMARKS AND UPSPROBE_BUILD_APP)
  add_subdirectory(bench)
endif()
