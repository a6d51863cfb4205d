#pragma once
// A janela do programa: barra de cima, região de cima, painel de baixo com as abas,
// a linha de aviso e o relatório. É a Vista da oficina.
#include <QElapsedTimer>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <map>
#include <optional>

#include "oficina/arquivos.h"
#include "oficina/conta.h"
#include "oficina/oficina.h"
#include "oficina/topo.h"
#include "ui/barra_topo.h"
#include "ui/relatorio.h"
#include "ui/seletor_audio.h"

class QGraphicsOpacityEffect;
class QPropertyAnimation;
class QParallelAnimationGroup;

class QStackedLayout;

namespace velmo::ui {

class ArranjoVista;
class EditorVista;
class VivoVista;
class MixerVista;
class EfeitosVista;
class AssistenteVista;
class Soltar;
class Tutorial;

// O filtro do diálogo de salvar pelo tipo do nome proposto ("Projeto Velmo DAW (*.velmodaw)"...).
QString filtroParaSalvar(const QString& proposto);

class Janela : public QWidget, public oficina::Vista {
  Q_OBJECT
 public:
  explicit Janela(QWidget* pai = nullptr);
  ~Janela() override;
  // A oficina nasce depois (ela precisa desta vista); os handlers se ligam aqui.
  void ligar(oficina::Oficina& of);

  // --- Vista ---
  void redesenhar(const oficina::Sujas& s) override;
  void tudo() { redesenhar(oficina::Sujas::todas()); }
  void desenharTopo();
  void desenharPainel();
  // Quantas vezes cada parte foi redesenhada (testes e benchmarks).
  int redesenhos(oficina::Parte p) const;
  int miniaturasRedesenhadas() const { return miniaturas_; }
  void posicionarAgulha(double casa, bool seguir) override;
  void mostrarTocando(bool tocando) override;
  void desenharMedidor(double fracao) override;
  void desenharMedidoresMixer(const std::vector<std::pair<std::string, double>>& fracoes) override;
  void mostrarAviso(const std::string& txt) override;
  void esconderAviso() override;
  void pedirQuadro() override;
  void animarVivo(double casa) override;
  void mostrarRelatorio(const std::string& titulo, const std::string& texto, double progresso) override;
  void fecharRelatorio() override;
  std::optional<std::string> escolherOndeSalvar(const std::string& nomeProposto) override;
  void salvoEm(const std::string& caminho) override;

  // Diálogos trocáveis nos testes (o padrão é o QFileDialog).
  std::function<std::optional<std::string>(const QString& proposto)> dialogoSalvar;
  std::function<std::optional<std::string>()> dialogoAbrir;
  DialogoAudio dialogoAudio;
  // Quem mais acompanha os redesenhos (as marcas do modo de aprender da controladora).
  std::function<void()> depoisDeRedesenhar;

  void abrir();
  void mostrarAba(const QString& aba);
  // O tutorial no passo n (de 0); n ≥ 7 termina.
  void tutorial(int n);
  Tutorial* tutorialAtual() const { return tutorial_; }

  BarraTopo* barra() const { return barra_; }
  QWidget* regiaoDeCima() const { return rolo_; }
  ArranjoVista* arranjo() const { return arranjo_; }
  EditorVista* editor() const { return editor_; }
  VivoVista* vivo() const { return vivo_; }
  MixerVista* mixer() const { return mixer_; }
  AssistenteVista* assistente() const { return assistente_; }
  // A conta, a nuvem, o assistente e os sons: o cliente do serviço desta janela.
  oficina::EstadoServico& servico() { return *servico_.estado; }
  EfeitosVista* efeitos() const { return efeitos_; }
  QWidget* painel() const { return painel_; }
  QPushButton* aba(const QString& id) const { return abas_.at(id); }
  QStackedWidget* paineis() const { return pilha_; }
  QLabel* aviso() const { return aviso_; }
  Relatorio* relatorio() const { return relatorio_; }
  bool lacoAtivo() const { return quadroTimer_.isActive(); }
  int quadrosDesenhados() const { return quadros_; }
  Soltar* soltar() const { return soltar_; }


 protected:
  void resizeEvent(QResizeEvent*) override;
  void keyPressEvent(QKeyEvent*) override;
  bool eventFilter(QObject*, QEvent*) override;
  void closeEvent(QCloseEvent*) override;

 private:
  bool atalho(QKeyEvent* e);
  void ajustarPainel();
  void posicionarAviso(int deslocY);
  oficina::Oficina* of_ = nullptr;
  BarraTopo* barra_ = nullptr;
  QWidget* rolo_ = nullptr;
  ArranjoVista* arranjo_ = nullptr;
  VivoVista* vivo_ = nullptr;
  QStackedLayout* regiao_ = nullptr;  // o arranjo ou a grade do vivo
  EditorVista* editor_ = nullptr;
  MixerVista* mixer_ = nullptr;
  EfeitosVista* efeitos_ = nullptr;
  AssistenteVista* assistente_ = nullptr;
  oficina::ServicoProprio servico_;
  QWidget* painel_ = nullptr;
  QWidget* linhaAbas_ = nullptr;
  std::map<QString, QPushButton*> abas_;
  QStackedWidget* pilha_ = nullptr;
  QLabel* aviso_ = nullptr;
  QGraphicsOpacityEffect* opacidade_ = nullptr;
  QParallelAnimationGroup* animAviso_ = nullptr;
  QPropertyAnimation* animPos_ = nullptr;
  Relatorio* relatorio_ = nullptr;
  QTimer quadroTimer_;
  int quadros_ = 0;
  std::map<uint32_t, int> redesenhos_;
  int miniaturas_ = 0;
  QString pastaArquivos_;
  Soltar* soltar_ = nullptr;
  Tutorial* tutorial_ = nullptr;
};

}  // namespace velmo::ui
