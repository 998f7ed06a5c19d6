# What is installed besides the programs, and the packages CPack makes of it:
# on Linux a .deb for frequenza and, where MPI and Arb were found, one of its
# own for frequenza-mpi and for frequenza-esatta (the first gains no
# dependency); a .zip on Windows; and a source tarball.
#   cmake --build build && (cd build && cpack)
#   (cd build && cpack --config CPackSourceConfig.cmake)
#
# Linux: each program's manual pages (English and Italian) and, for each
# package, the changelog (as a Debian changelog) gzipped as Debian has them
# and the machine-readable copyright file, under share/man and
# share/doc/PACKAGE; the examples under share/doc/PACKAGE/examples. Windows: the README and the licence beside
# bin/frequenza.exe.
set(FREQUENZA_MAINTAINER "frequenza developers <frequenza@example.org>"
    CACHE STRING "The Maintainer of the .deb: a name and an address")

# The packages: the install component of each program.
set(packaged_programs frequenza)
if(TARGET frequenza-mpi)
  list(APPEND packaged_programs frequenza-mpi)
endif()
if(TARGET frequenza-esatta)
  list(APPEND packaged_programs frequenza-esatta)
endif()

if(WIN32)
  install(FILES README.md LICENSE DESTINATION . COMPONENT frequenza)
else()
  find_program(FREQUENZA_GZIP gzip REQUIRED)
  # gzip -n: no name or time stamp inside, so the same sources give the same package.
  set(gzipped)
  foreach(program IN LISTS packaged_programs)
    foreach(page ${program}.1 it/${program}.1)
      configure_file(man/${page} ${CMAKE_BINARY_DIR}/man/${page} @ONLY)
      add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/man/${page}.gz
                         COMMAND ${FREQUENZA_GZIP} -9n -k -f ${CMAKE_BINARY_DIR}/man/${page}
                         DEPENDS ${CMAKE_BINARY_DIR}/man/${page} VERBATIM)
      list(APPEND gzipped ${CMAKE_BINARY_DIR}/man/${page}.gz)
    endforeach()
  endforeach()
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/changelog.gz
                     COMMAND ${CMAKE_COMMAND} -DINPUT=${PROJECT_SOURCE_DIR}/CHANGELOG.md
                             -DOUTPUT=${CMAKE_BINARY_DIR}/changelog "-DMAINTAINER=${FREQUENZA_MAINTAINER}"
                             -P ${PROJECT_SOURCE_DIR}/cmake/debian_changelog.cmake
                     COMMAND ${FREQUENZA_GZIP} -9n -f ${CMAKE_BINARY_DIR}/changelog
                     DEPENDS ${PROJECT_SOURCE_DIR}/CHANGELOG.md ${PROJECT_SOURCE_DIR}/cmake/debian_changelog.cmake
                     VERBATIM)
  list(APPEND gzipped ${CMAKE_BINARY_DIR}/changelog.gz)
  add_custom_target(compressed_docs ALL DEPENDS ${gzipped})

  foreach(program IN LISTS packaged_programs)
    configure_file(packaging/copyright ${CMAKE_BINARY_DIR}/doc/${program}/copyright @ONLY)
    install(FILES ${CMAKE_BINARY_DIR}/man/${program}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
            COMPONENT ${program})
    install(FILES ${CMAKE_BINARY_DIR}/man/it/${program}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/it/man1
            COMPONENT ${program})
    install(FILES ${CMAKE_BINARY_DIR}/changelog.gz ${CMAKE_BINARY_DIR}/doc/${program}/copyright
            DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${program} COMPONENT ${program})
  endforeach()
  # The Slurm batch script the README shows, beside frequenza-mpi's docs;
  # the births by day of frequenza-esatta --pesi, beside its own.
  if("frequenza-mpi" IN_LIST packaged_programs)
    install(FILES examples/frequenza.sbatch DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/frequenza-mpi/examples
            COMPONENT frequenza-mpi)
  endif()
  if("frequenza-esatta" IN_LIST packaged_programs)
    install(FILES examples/us_births_1994_2003_by_day.csv
            DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/frequenza-esatta/examples COMPONENT frequenza-esatta)
  endif()
endif()

set(CPACK_PACKAGE_NAME frequenza)
set(CPACK_PACKAGE_VENDOR "the frequenza developers")
set(CPACK_PACKAGE_CONTACT "${FREQUENZA_MAINTAINER}")
set(frequenza_summary "estimates how often a value comes up exactly Z times in K draws from N")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
if(WIN32)
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${frequenza_summary}")
  set(CPACK_GENERATOR ZIP)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION math)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${FREQUENZA_MAINTAINER}")
  # The extended description, after the summary line.
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "A console program that estimates a probability by simulation: when K values
are drawn with replacement from a set of N values, how often does some value
come up exactly Z times? For N = 365, K = 23 and Z = 2 this is the birthday
problem. It asks for the number of trials and for N, K and Z at Italian
prompts, runs the trials on every processor with its own pseudo-random
generator seeded from the clock, and prints the hit count, the number of
trials and their quotient. Two runs started in the same second give the same
result.")
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  find_program(FREQUENZA_DPKG_SHLIBDEPS dpkg-shlibdeps)
  if(FREQUENZA_DPKG_SHLIBDEPS)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  endif()
  # One package a program: frequenza_VERSION_ARCH.deb, frequenza-mpi_VERSION_ARCH.deb,
  # frequenza-esatta_VERSION_ARCH.deb (Arb's library among its Depends, by dpkg-shlibdeps).
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_ALL ${packaged_programs})
  set(CPACK_DEBIAN_FREQUENZA_PACKAGE_NAME frequenza)
  # Each package's description: its summary line, then the extended text.
  set(CPACK_DEBIAN_FREQUENZA_DESCRIPTION "${frequenza_summary}\n${CPACK_DEBIAN_PACKAGE_DESCRIPTION}")
  set(CPACK_DEBIAN_FREQUENZA-MPI_PACKAGE_NAME frequenza-mpi)
  set(CPACK_DEBIAN_FREQUENZA-MPI_PACKAGE_DEPENDS "openmpi-bin")
  set(CPACK_DEBIAN_FREQUENZA-MPI_DESCRIPTION "frequenza with its trials spread over the processes of an MPI job
The same dialogue as frequenza, byte for byte, on the first process of an MPI
job (mpirun -n P frequenza-mpi); each run is handed out in chunks to every
process, which counts them on all its processors. For the same answers and
clock second the result is that of frequenza, for any number of processes.
Built with Open MPI.")
  set(CPACK_DEBIAN_FREQUENZA-ESATTA_PACKAGE_NAME frequenza-esatta)
  set(CPACK_DEBIAN_FREQUENZA-ESATTA_DESCRIPTION "exact probability beside frequenza's estimate
Computes the probability that some value is drawn exactly Z times when K
values are drawn with replacement from N, the event frequenza estimates by
simulation, and that some value is drawn at least Z times (the birthday
problem). It asks for N, K and Z at frequenza's Italian prompts, or takes
them as arguments and writes both probabilities on one line; with --pesi
the values' chances come from a file of weights (an example of births by
day of the year is included). The calculation runs in ball arithmetic (Arb),
and every one of the 17 significant digits printed is proven.")
endif()

# The source tarball: the tree as checked out, without build folders,
# fuzzing output or the repository itself.
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "^${PROJECT_SOURCE_DIR}/\\\\.git/" "^${PROJECT_SOURCE_DIR}/build[^/]*/"
                              "^${PROJECT_SOURCE_DIR}/fuzz-out/" "~$")
include(CPack)
