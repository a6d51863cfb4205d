# velmo_teste(NOME FONTES ... LIBS ...): um executável GoogleTest registrado no ctest.
function(velmo_teste nome)
  cmake_parse_arguments(A "" "" "FONTES;LIBS" ${ARGN})
  add_executable(${nome} ${A_FONTES})
  target_link_libraries(${nome} PRIVATE ${A_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_definitions(${nome} PRIVATE
    VELMO_FIXTURES="${PROJECT_SOURCE_DIR}/tests/fixtures"
    VELMO_BIN_DIR="${PROJECT_BINARY_DIR}")
  gtest_discover_tests(${nome} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600)
endfunction()

# velmo_bench(NOME FONTES ... LIBS ...): um executável Google Benchmark (não roda no ctest).
function(velmo_bench nome)
  cmake_parse_arguments(A "" "" "FONTES;LIBS" ${ARGN})
  add_executable(${nome} ${A_FONTES})
  target_link_libraries(${nome} PRIVATE ${A_LIBS} benchmark::benchmark benchmark::benchmark_main)
endfunction()
