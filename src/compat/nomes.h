#pragma once
// Nomes de arquivo dentro dos arquivos exportados. Um nome vindo do projeto
// nunca cria pasta nem sai da sua: barras e os caracteres proibidos no Windows
// viram "-", caracteres de controle também, e nomes enormes são cortados
// (numa fronteira de UTF-8) para caberem no limite de 255 bytes das pastas.
#include <string>
#include <string_view>

namespace velmo {

inline constexpr size_t LIMITE_NOME_ARQUIVO = 120;  // bytes, antes do sufixo e da extensão

// Troca \ / : * ? " < > | e os caracteres de controle por "-"; corta em
// LIMITE_NOME_ARQUIVO bytes.
std::string semProibidos(std::string_view nome);
// semProibidos, sem espaços nas pontas; "som" quando nada sobra.
std::string limpo(std::string_view nome);
// "01 Bateria.wav": posição (a partir de 1, dois dígitos no mínimo), espaço, nome.
std::string nomeStem(size_t posicao, std::string_view nome);
// Minúsculas ASCII e das letras latinas acentuadas de 2 bytes (comparação sem caixa).
std::string semCaixa(std::string_view s);

}  // namespace velmo
