# cmake -DSOURCE=... -DTARGET=... -P CopyIfMissing.cmake
# Puts a sample file in place once; an operator's own edits are never overwritten.
if(NOT EXISTS "${TARGET}")
    configure_file("${SOURCE}" "${TARGET}" COPYONLY)
endif()
