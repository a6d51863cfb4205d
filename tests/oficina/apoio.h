#pragma once
// Uma oficina de teste: relógio falso, vista muda, motor falso, armazém numa pasta temporária.
#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "oficina/falsos.h"
#include "oficina/arquivos.h"
#include "oficina/oficina.h"
#include "oficina/topo.h"

namespace velmo::oficina::teste {

inline std::string pastaTemporaria() {
  std::random_device rd;
  auto p = std::filesystem::temp_directory_path() / ("velmo-oficina-" + std::to_string(rd()));
  std::filesystem::create_directories(p);
  return p.string();
}

// "BOM…" decodifica (um canal, tantos frames quanto bytes); o resto falha.
inline Decodificado decodificarFalso(const Bytes& b) {
  if (b.size() >= 3 && b[0] == 'B' && b[1] == 'O' && b[2] == 'M') {
    auto buf = std::make_shared<grafo::BufferAudio>(1, b.size(), 44100.0);
    return {buf, ""};
  }
  return {nullptr, "Formato de áudio não reconhecido."};
}

inline AmostraPtr amostraFalsa(const std::string& id, const std::string& conteudo) {
  auto a = std::make_shared<Amostra>();
  a->id = id;
  a->nome = id + ".wav";
  a->bytes = std::make_shared<const Bytes>(conteudo.begin(), conteudo.end());
  a->buffer = decodificarFalso(*a->bytes).buffer;
  return a;
}

struct Bancada {
  explicit Bancada(bool comArmazem = true, bool comMotor = true) {
    pasta = pastaTemporaria();
    if (comArmazem) armazem = std::make_unique<Armazem>(pasta + "/velmo-daw.sqlite");
    Audio a;
    a.decodificar = decodificarFalso;
    if (comMotor)
      a.criarMotor = [this](const Amostras&, std::string&) -> std::unique_ptr<MotorOficina> {
        auto m = std::make_unique<MotorFalso>();
        motor = m.get();
        return m;
      };
    else
      a.criarMotor = [](const Amostras&, std::string& erro) -> std::unique_ptr<MotorOficina> {
        erro = "nenhum dispositivo encontrado";
        return nullptr;
      };
    of = std::make_unique<Oficina>(vista, relogio, std::move(a), armazem.get());
  }
  ~Bancada() {
    of.reset();
    armazem.reset();
    std::error_code e;
    std::filesystem::remove_all(pasta, e);
  }

  std::string pasta;
  RelogioFalso relogio;
  VistaMuda vista;
  std::unique_ptr<Armazem> armazem;
  MotorFalso* motor = nullptr;
  std::unique_ptr<Oficina> of;
};

}  // namespace velmo::oficina::teste
