# cmake -DPYTHON=... -DSCRIPT=... -DOUTPUT=... -P RunPythonTable.cmake: the table the script
# prints, written whole or not at all.
get_filename_component(folder ${OUTPUT} DIRECTORY)
file(MAKE_DIRECTORY ${folder})
execute_process(COMMAND ${PYTHON} ${SCRIPT} OUTPUT_FILE ${OUTPUT}.partial RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE ${OUTPUT}.partial)
  message(FATAL_ERROR "${SCRIPT} failed (${status})")
endif()
file(RENAME ${OUTPUT}.partial ${OUTPUT})
