#pragma once
// Peças falsas para testes e benchmarks: um motor que só anota e uma vista muda.
#include <string>
#include <vector>

#include "oficina/audio.h"
#include "oficina/vista.h"

namespace velmo::oficina {

class MotorFalso : public MotorOficina {
 public:
  void aplicarMix(Projeto&) override { ++mixes; }
  void tocar(Projeto&, const Amostras&, int desde) override {
    tocando_ = true;
    inicios.push_back(desde);
    pos = desde;
  }
  void parar() override { tocando_ = false; ++paradas; }
  bool tocando() const override { return tocando_; }
  double posicao() const override { return pos; }
  std::optional<double> fimEm() const override { return fim; }
  void limparFimEm() override { fim.reset(); }
  double agora() const override { return tempo; }
  bool metro() const override { return metro_; }
  void definirMetro(bool l) override { metro_ = l; }
  double nivelMestre() override { return nivel; }

  // Chega ao fim da música: para de agendar e marca quando o som acaba.
  void chegarAoFim(double quando) {
    tocando_ = false;
    fim = quando;
  }

  int mixes = 0, paradas = 0;
  std::vector<int> inicios;
  double pos = 0, tempo = 0, nivel = 0;
  std::optional<double> fim;

 private:
  bool tocando_ = false;
  bool metro_ = false;
};

class VistaMuda : public Vista {
 public:
  void tudo() override { ++tudos; }
  void desenharTopo() override { ++topos; }
  void desenharPainel() override {}
  void posicionarAgulha(double casa, bool) override { agulha = casa; }
  void mostrarTocando(bool t) override { tocandoMostrado = t; }
  void desenharMedidor(double f) override { medidor = f; }
  void mostrarAviso(const std::string& t) override { avisos.push_back(t); }
  void esconderAviso() override {}
  void pedirQuadro() override { ++quadros; }
  void mostrarRelatorio(const std::string& titulo, const std::string& texto, double progresso) override {
    relatorio = titulo + " | " + texto;
    this->progresso = progresso;
  }
  void fecharRelatorio() override { relatorio.clear(); }
  std::optional<std::string> escolherOndeSalvar(const std::string& nome) override {
    propostos.push_back(nome);
    return destino;
  }

  int tudos = 0, topos = 0, quadros = 0;
  double agulha = -1, medidor = 0, progresso = -1;
  std::string relatorio;
  bool tocandoMostrado = false;
  std::vector<std::string> avisos, propostos;
  std::optional<std::string> destino;  // resposta do diálogo de salvar
};

}  // namespace velmo::oficina
