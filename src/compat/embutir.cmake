# cmake -DENTRADA=arquivo -DSAIDA=arquivo.cpp -DNOME=simbolo -P embutir.cmake
# Grava o arquivo como um vetor de bytes em C++ (os modelos viajam dentro do programa).
file(READ ${ENTRADA} hex HEX)
string(LENGTH "${hex}" n)
math(EXPR tam "${n} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," corpo "${hex}")
string(REGEX REPLACE "(('\\\\x[0-9a-f][0-9a-f]',){32})" "\\1\n" corpo "${corpo}")
file(WRITE ${SAIDA}
  "// Gerado a partir de ${NOME}; não editar.\n#include <cstddef>\n"
  "namespace velmo::compat::dados {\n"
  "extern const char ${NOME}[] = {\n${corpo}'\\0'};\n"
  "extern const std::size_t ${NOME}_tam = ${tam};\n}\n")
