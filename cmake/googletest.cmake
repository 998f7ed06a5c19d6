# GoogleTest for the tests: the installed package when there is one for the
# target, otherwise built from its source (Debian's googletest package puts it
# in /usr/src/googletest), which is what a cross build uses. Without either,
# the program still builds and the test run fails with one test that says
# what is missing.
set(FREQUENZA_GOOGLETEST_SOURCE /usr/src/googletest
    CACHE PATH "GoogleTest's source, built when no installed GoogleTest for the target is found")

if(NOT CMAKE_CROSSCOMPILING)
  find_package(GTest QUIET)
endif()

if(NOT TARGET GTest::gtest_main AND EXISTS ${FREQUENZA_GOOGLETEST_SOURCE}/googletest/CMakeLists.txt)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(${FREQUENZA_GOOGLETEST_SOURCE}/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  foreach(library gtest gtest_main)
    target_compile_options(${library} PRIVATE -w)  # its code, not ours: our warnings do not apply
    if(NOT TARGET GTest::${library})  # GoogleTest 1.11 and later make these names themselves
      add_library(GTest::${library} ALIAS ${library})
    endif()
  endforeach()
endif()

if(NOT TARGET GTest::gtest_main)
  set(FREQUENZA_TESTS_MISSING
      "GoogleTest is missing, so the tests were not built: install it (Debian: apt-get install libgtest-dev) or point FREQUENZA_GOOGLETEST_SOURCE at its source, then configure again.")
  message(WARNING "${FREQUENZA_TESTS_MISSING}")
endif()
