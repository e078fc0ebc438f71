# Tests of how muxferry survives bad inputs, failing I/O and signals.
# Included from tests/CMakeLists.txt, after muxferry_test is defined.

# Makes reads and writes of one named file fail (see shim/fault_shim.cpp).
# It is preloaded into uninstrumented and sanitized binaries alike, so it
# carries no sanitizer runtime of its own.
add_library(muxferry_fault_shim MODULE shim/fault_shim.cpp)
target_compile_options(muxferry_fault_shim PRIVATE ${MUXFERRY_WARNINGS} -fno-sanitize=all)
target_link_options(muxferry_fault_shim PRIVATE -fno-sanitize=all)
target_link_libraries(muxferry_fault_shim PRIVATE ${CMAKE_DL_LIBS})

muxferry_test(hostile_test hostile_test.cpp)
muxferry_test(faults_test faults_test.cpp)
target_compile_definitions(faults_test PRIVATE
  MUXFERRY_FAULT_SHIM="$<TARGET_FILE:muxferry_fault_shim>")
add_dependencies(faults_test muxferry_fault_shim)
muxferry_test(interrupt_test interrupt_test.cpp)
muxferry_test(replacement_test replacement_test.cpp)
target_compile_definitions(replacement_test PRIVATE
  MUXFERRY_FAULT_SHIM="$<TARGET_FILE:muxferry_fault_shim>")
add_dependencies(replacement_test muxferry_fault_shim)

# A full remux, and a run that fails at the header, under memcheck: no leak
# of any kind and no memory error. Sanitized builds have their own checker.
if(NOT MUXFERRY_SANITIZE)
  find_program(MUXFERRY_VALGRIND valgrind REQUIRED)
  foreach(run IN ITEMS "remux;av.mp4;mkv;0" "header_failure;av.mp4;webm;1")
    list(GET run 0 name)
    list(GET run 1 input)
    list(GET run 2 extension)
    list(GET run 3 status)
    add_test(NAME memcheck_${name}
             COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/valgrind/memcheck.sh ${MUXFERRY_VALGRIND}
                     $<TARGET_FILE:muxferry> ${MUXFERRY_FIXTURES}/${input} ${extension} ${status})
    set_tests_properties(memcheck_${name} PROPERTIES FIXTURES_REQUIRED media)
  endforeach()
endif()
