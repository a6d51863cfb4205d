/*
 * Test doubles that stand in for the audio engine and the window. MotorFalso implements
 * MotorOficina by recording each call into public counters and vectors. VistaMuda does the same
 * for Vista and draws nothing. A test seeds the motor's public fields (pos, fim, niveis,
 * erroEntrada, relogio) before the code under test asks for a snapshot, then reads the counts
 * afterward. Live state exists only between ligarVivo(true) and ligarVivo(false). Audio input is
 * driven by the test calling the consumer stored in `entrada`.
 */
#pragma once
// Peças falsas para testes e benchmarks: um motor que só anota e uma vista muda.
#include <string>
#include <vector>

#include "oficina/audio.h"
#include "oficina/vista.h"

namespace velmo::oficina {

class MotorFalso : public MotorOficina {
 public:
  void aplicarMix(const Projeto&) override { ++mixes; }
  // Starting playback clears the live state's playing list and log if live mode is on, records the
  // start step in `inicios` and moves `pos` to it.
  void tocar(const Projeto&, const Amostras&, int desde) override {
    tocando_ = true;
    if (estadoVivo) {
      estadoVivo->tocando.clear();
      estadoVivo->log.clear();
    }
    inicios.push_back(desde);
    pos = desde;
  }
  void parar() override { tocando_ = false; ++paradas; }
  FotoMotor foto(bool comNiveis) const override {
    // The snapshot is built straight from the public fields. `niveis` is filled only when levels
    // are asked for, so a test can check that callers asking without levels get none.
    FotoMotor f{tocando_, pos, fim, tempo, metro_, nivel, {}};
    if (comNiveis) f.niveis = niveis;
    return f;
  }
  void limparFimEm() override { fim.reset(); }
  void definirMetro(bool l) override { metro_ = l; }
  void ouvirVoz(const Projeto&, const Faixa&, const std::string& voz) override { ouvidas.push_back(voz); }
  void ouvirNota(const Projeto&, const Faixa&, int midi) override { ouvidas.push_back(std::to_string(midi)); }
  void tocarVoz(const Projeto&, const Faixa& f, const std::string& voz, double vel) override {
    vozesTocadas.push_back({f.id, voz, vel});
  }
  int ligarNota(const Projeto&, const Faixa& f, int midi, double vel) override {
    notasLigadas.push_back({f.id, midi, vel});
    // A handle is the note's index in notasLigadas (first note 0, second 1). `seguras` keeps the
    // handles not yet released. Releasing removes by value, so releasing the same handle twice
    // does nothing the second time.
    seguras.push_back(int(notasLigadas.size()) - 1);
    return int(notasLigadas.size()) - 1;
  }
  void soltarNota(int h) override { std::erase(seguras, h); }
  double atrasoSaida() const override { return atraso; }
  void ligarVivo(bool liga) override {
    // Turning live mode on makes a fresh default EstadoVivo. Turning it off discards anything
    // queued.
    if (liga) estadoVivo.emplace();
    else estadoVivo.reset();
  }
  void lancar(const Faixa& f, const Clipe* c) override {
    // A launch with no clip queues nullopt for that track. Launches outside live mode are dropped.
    if (estadoVivo) estadoVivo->enfileirar(f.id, c ? std::optional<std::string>(c->id) : std::nullopt);
  }
  std::optional<EstadoVivo> vivo() const override { return estadoVivo; }
  bool compararAB(grafo::BufferPtr antes, grafo::BufferPtr depois, double desde, float gA, float gD,
                  bool ouvirDepois) override {
    // Stores both buffers, the start and the gains, and marks the comparison as playing. Always
    // reports success.
    ab = {std::move(antes), std::move(depois), desde, gA, gD, ouvirDepois, true};
    ++iniciosAB;
    return true;
  }
  void ouvirAB(bool depois) override { ab.ouvindoDepois = depois; }
  void pararAB() override { ab.tocando = false; }
  bool tocandoAB() const override { return ab.tocando; }
  bool abrirEntrada(const std::string& nome, grafo::ConsumidorEntrada* destino, std::string& erro) override {
    // A non-empty erroEntrada makes every open fail with that text, leaving `entrada`,
    // `entradaAberta` and the counter untouched.
    if (!erroEntrada.empty()) {
      erro = erroEntrada;
      return false;
    }
    entradaAberta = nome;
    entrada = destino;
    ++aberturasEntrada;
    return true;
  }
  void fecharEntrada() override { entrada = nullptr; }
  RelogioEntrada relogioEntrada() const override { return relogio; }
  bool tocando() const { return tocando_; }
  bool metro() const { return metro_; }
  // Entrada de áudio: o teste faz o papel do dispositivo, chamando `entrada`.
  grafo::ConsumidorEntrada* entrada = nullptr;
  std::string entradaAberta, erroEntrada;
  int aberturasEntrada = 0;
  RelogioEntrada relogio;

  struct AB {
    grafo::BufferPtr antes, depois;
    double desde = 0;
    float ganhoAntes = 1, ganhoDepois = 1;
    bool ouvindoDepois = false;
    bool tocando = false;
  };
  AB ab;
  int iniciosAB = 0;

  // Chega ao fim da música: para de agendar e marca quando o som acaba.
  void chegarAoFim(double quando) {
    tocando_ = false;
    fim = quando;
  }

  struct VozTocada {
    std::string f, voz;
    double v;
  };
  struct NotaLigada {
    std::string f;
    int midi;
    double v;
  };
  std::vector<VozTocada> vozesTocadas;
  std::vector<NotaLigada> notasLigadas;
  std::vector<int> seguras;  // identificadores ainda não soltos
  double atraso = 0;
  int mixes = 0, paradas = 0;
  std::vector<int> inicios;
  std::vector<std::string> ouvidas;  // prévias: a voz ou a nota MIDI
  double pos = 0, tempo = 0, nivel = 0;
  std::vector<std::pair<std::string, double>> niveis;
  std::optional<double> fim;
  std::optional<EstadoVivo> estadoVivo;  // o teste aplica a fila com `trocar(n)`

 private:
  bool tocando_ = false;
  bool metro_ = false;
};

class VistaMuda : public Vista {
 public:
  // Each repaint is counted once. A full repaint goes to `tudos` only, and otherwise a repaint
  // touching the top goes to `topos`.
  void redesenhar(const Sujas& s) override {
    ++redesenhos;
    ultimas = s;
    if (s.partes == Sujas::todas().partes) ++tudos;
    else if (s.tem(Parte::Topo)) ++topos;
  }
  void posicionarAgulha(double casa, bool) override { agulha = casa; }
  void mostrarTocando(bool t) override { tocandoMostrado = t; }
  void desenharMedidor(double f) override { medidor = f; }
  void mostrarAviso(const std::string& t) override { avisos.push_back(t); }
  void esconderAviso() override {}
  void pedirQuadro() override { ++quadros; }
  void mostrarRelatorio(const std::string& titulo, const std::string& texto, double progresso) override {
    // Title and text are joined as "titulo | texto", so one string assertion covers both.
    relatorio = titulo + " | " + texto;
    this->progresso = progresso;
  }
  void fecharRelatorio() override { relatorio.clear(); }
  // Each proposed file name is kept. The answer is `destino`, which stays empty unless the test
  // sets it.
  std::optional<std::string> escolherOndeSalvar(const std::string& nome) override {
    propostos.push_back(nome);
    return destino;
  }

  int tudos = 0, topos = 0, quadros = 0, redesenhos = 0;
  Sujas ultimas;
  // These start at -1 so a test can tell "never called" from a call with 0.
  double agulha = -1, medidor = 0, progresso = -1;
  std::string relatorio;
  bool tocandoMostrado = false;
  std::vector<std::string> avisos, propostos;
  std::optional<std::string> destino;  // resposta do diálogo de salvar
};

}  // namespace velmo::oficina
