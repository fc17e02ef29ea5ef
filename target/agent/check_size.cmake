# Fails the build when the agent's image would reach the loader at 0x7400,
# which is still running while the image is written.
file(SIZE ${BIN} size)
if(size GREATER_EQUAL 29696)
  message(FATAL_ERROR "agent image is ${size} bytes; it must end below 0x7400")
endif()
message(STATUS "agent image: ${size} bytes")
