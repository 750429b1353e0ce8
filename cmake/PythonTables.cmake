# Tables of Unicode facts that the settings reader and the reader of Python's numbers need, made
# by the build from the Python the program embeds, so that the program reads settings and result
# lines as that Python does on whatever release it is built on (each Python carries its own
# Unicode version).
#   tarvelo_python_table(TARGET SCRIPT OUTPUT): runs SCRIPT with the embedded Python and keeps
#   what it prints as ${CMAKE_BINARY_DIR}/generated/OUTPUT, which TARGET includes as "OUTPUT".
function(tarvelo_python_table target script output)
  set(generated ${CMAKE_BINARY_DIR}/generated/${output})
  add_custom_command(
    OUTPUT ${generated}
    COMMAND ${CMAKE_COMMAND} -DPYTHON=${TARVELO_SYSTEM_PYTHON} -DSCRIPT=${script}
            -DOUTPUT=${generated} -P ${PROJECT_SOURCE_DIR}/cmake/RunPythonTable.cmake
    DEPENDS ${script} ${PROJECT_SOURCE_DIR}/cmake/RunPythonTable.cmake
    COMMENT "Unicode table ${output} from ${TARVELO_SYSTEM_PYTHON}"
    VERBATIM)
  target_sources(${target} PRIVATE ${generated})
  target_include_directories(${target} PRIVATE ${CMAKE_BINARY_DIR}/generated)
endfunction()
