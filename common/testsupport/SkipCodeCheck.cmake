# cmake -DPROBE=<SkipCodeProbe> -DSKIP_CODE=<code> -P SkipCodeCheck.cmake
# Runs the probe with each filter and checks the exit code of the shared test main.
set(cases
    "Skipped.*" ${SKIP_CODE}
    "Skipped.*:Passed.*" 0
    "Skipped.*:Failed.*" 1
    "Passed.*" 0)
list(LENGTH cases count)
math(EXPR last "${count} - 1")
foreach(i RANGE 0 ${last} 2)
    math(EXPR j "${i} + 1")
    list(GET cases ${i} filter)
    list(GET cases ${j} expected)
    execute_process(COMMAND ${PROBE} --gtest_filter=${filter}
        RESULT_VARIABLE code OUTPUT_QUIET ERROR_QUIET)
    if(NOT code STREQUAL expected)
        message(FATAL_ERROR "--gtest_filter=${filter}: exit code ${code}, expected ${expected}")
    endif()
endforeach()
