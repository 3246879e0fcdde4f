# Runs the conformance application with "reset-system": efihost must end the run at the
# reset with exit code 6, after the summary of the other families.
execute_process(COMMAND ${EFIHOST} ${IMAGE} reset-system RESULT_VARIABLE Code OUTPUT_VARIABLE Out ERROR_VARIABLE Err)
if(NOT Code EQUAL 6)
  message(FATAL_ERROR "efihost exited with ${Code}, not 6 (the reset):\n${Out}\n${Err}")
endif()
if(NOT Out MATCHES "conformance: [0-9]+ passed, 0 failed")
  message(FATAL_ERROR "the families before the reset did not all pass:\n${Out}")
endif()
if(NOT Err MATCHES "ResetSystem\\(EfiResetShutdown, EFI_SUCCESS\\): conformance: the run ends")
  message(FATAL_ERROR "efihost did not report the reset:\n${Err}")
endif()
