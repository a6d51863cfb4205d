#pragma once
// Um serviço MIDI de mentira para testes: fontes com nome (ou sem), falhas sob pedido e
// `enviar`, que faz o papel da thread MIDI do sistema entregando um pacote.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "shell/entrada_midi.h"

namespace velmo::shell {

class SistemaMidiFalso : public SistemaMidi {
 public:
  struct Estado {
    std::vector<std::optional<std::string>> fontes;
    bool semMidi = false;            // o cliente de listagem não nasce
    std::vector<int> portaFalha;     // fontes cuja porta não abre
    std::map<int, AoPacote> abertas;  // fonte → quem recebe
    int aberturas = 0;
  };
  explicit SistemaMidiFalso(std::shared_ptr<Estado> e) : e_(std::move(e)) {}
  bool listar() override { return !e_->semMidi; }
  int fontes() override { return int(e_->fontes.size()); }
  std::optional<std::string> nomeFonte(int i) override { return e_->fontes.at(size_t(i)); }
  std::unique_ptr<PortaMidi> abrir(int i, AoPacote ao, Falha& falha) override {
    for (int f : e_->portaFalha)
      if (f == i) {
        falha = Falha::Porta;
        return nullptr;
      }
    ++e_->aberturas;
    e_->abertas[i] = std::move(ao);
    return std::make_unique<Porta>(e_, i);
  }
  // O sistema entrega um pacote na fonte `i` (nada quando ela está fechada).
  static void enviar(Estado& e, int i, std::vector<uint8_t> pacote) {
    if (auto it = e.abertas.find(i); it != e.abertas.end()) it->second(pacote.data(), pacote.size());
  }

 private:
  struct Porta : PortaMidi {
    Porta(std::shared_ptr<Estado> e, int i) : e(std::move(e)), i(i) {}
    ~Porta() override { e->abertas.erase(i); }
    std::shared_ptr<Estado> e;
    int i;
  };
  std::shared_ptr<Estado> e_;
};

}  // namespace velmo::shell
