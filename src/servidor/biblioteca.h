#pragma once
// A biblioteca de sons servida em /daw-sons/: uma pasta com "biblioteca.json"
// e os WAVs. O índice sai da própria pasta: categorias das subpastas, `voz`
// do nome do arquivo, `seg` do cabeçalho do WAV e `nota` de quem sabe ouvir
// a altura (o comando liga a detecção de altura; aqui é só uma função).
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace velmo::servidor {

// Duração de um WAV PCM/float pelo cabeçalho; nada quando não é WAV.
std::optional<double> duracaoWav(const std::filesystem::path& arquivo);

// Voz da bateria pelo nome ("Kick 909" → "kick"); vazio quando não é batida.
std::string vozPeloNome(const std::string& nome);

using DetectorDeNota = std::function<std::optional<int>(const std::filesystem::path&)>;

struct IndiceBiblioteca {
  nlohmann::ordered_json json;  // ordenado: a ordem das categorias é a dos botões
  std::vector<std::string> avisos;  // arquivos deixados de fora, com o motivo
};

IndiceBiblioteca construirBiblioteca(const std::filesystem::path& pasta, const DetectorDeNota& nota);

// Escreve pasta/biblioteca.json por troca atômica; falso com `erro` quando falha.
bool gravarBiblioteca(const std::filesystem::path& pasta, const nlohmann::ordered_json& indice, std::string* erro);

}  // namespace velmo::servidor
