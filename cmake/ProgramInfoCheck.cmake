# cmake -DPROGRAMS="path1;path2" -DVERSION=x.y.z.w -P ProgramInfoCheck.cmake
# Each program answers --version with "<name> <version>" on its first line and --help
# with its usage, both on standard output with exit code 0.
foreach(program IN LISTS PROGRAMS)
    get_filename_component(name ${program} NAME)
    execute_process(COMMAND ${program} --version TIMEOUT 30
        RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
    string(REGEX REPLACE "\n.*" "" first "${out}")
    if(NOT code EQUAL 0 OR NOT first STREQUAL "${name} ${VERSION}")
        message(FATAL_ERROR "${name} --version: exit ${code}, printed '${out}' '${err}'")
    endif()
    execute_process(COMMAND ${program} --help TIMEOUT 30
        RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT code EQUAL 0 OR NOT out MATCHES "^[Uu]so: ${name}")
        message(FATAL_ERROR "${name} --help: exit ${code}, printed '${out}' '${err}'")
    endif()
endforeach()
