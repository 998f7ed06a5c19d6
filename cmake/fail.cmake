# Fails with MESSAGE: a test that stands for tests that could not be built.
#   cmake -DMESSAGE=text -P fail.cmake
message(FATAL_ERROR "${MESSAGE}")
