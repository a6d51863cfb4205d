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

# velmo_modulo(NOME DEPS ...): biblioteca estática com os .cpp da pasta atual
# (sem subpastas). Arquivos novos entram sozinhos.
function(velmo_modulo nome)
  cmake_parse_arguments(A "" "" "DEPS" ${ARGN})
  file(GLOB fontes CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  if(fontes)
    add_library(${nome} STATIC ${fontes})
    target_include_directories(${nome} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${nome} PUBLIC ${A_DEPS})
  else()
    add_library(${nome} INTERFACE)
    target_include_directories(${nome} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${nome} INTERFACE ${A_DEPS})
  endif()
endfunction()

# velmo_testes_da_pasta(LIBS ...): cada *_teste.cpp da pasta vira um executável de teste.
function(velmo_testes_da_pasta)
  cmake_parse_arguments(A "" "" "LIBS" ${ARGN})
  file(GLOB fontes CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_teste.cpp)
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR})
  string(REPLACE "/" "_" rel "${rel}")
  foreach(f ${fontes})
    get_filename_component(base ${f} NAME_WE)
    velmo_teste(teste_${rel}_${base} FONTES ${f} LIBS ${A_LIBS})
  endforeach()
endfunction()

# velmo_benches_da_pasta(LIBS ...): cada bench_*.cpp da pasta vira um executável.
function(velmo_benches_da_pasta)
  cmake_parse_arguments(A "" "" "LIBS" ${ARGN})
  file(GLOB fontes CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/bench_*.cpp)
  foreach(f ${fontes})
    get_filename_component(base ${f} NAME_WE)
    velmo_bench(${base} FONTES ${f} LIBS ${A_LIBS})
  endforeach()
endfunction()
