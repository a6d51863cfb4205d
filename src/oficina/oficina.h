#pragma once
// O núcleo do espaço de trabalho: o estado `est`, o ciclo de mudança (`mudar`, deslizes
// e gestos), o desfazer, o salvamento automático, a linha de aviso, o motor sob demanda
// e as costuras (vista, relógio, trabalhos, som, armazém). Cada recurso da janela vive
// no seu par de arquivos (transporte, topo, arquivos, exportar, esticar, arranjo...):
// um estado pequeno e funções livres sobre o núcleo. LEIAME.md diz onde cada coisa vai.
// Tudo aqui roda na thread da interface.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "grafo/dono.h"
#include "oficina/acoes.h"
#include "oficina/audio.h"
#include "oficina/esticar.h"
#include "oficina/estado.h"
#include "oficina/exportar.h"
#include "oficina/importar.h"
#include "oficina/gravacao.h"
#include "oficina/master.h"
#include "oficina/midi.h"
#include "oficina/pasta_dj.h"
#include "oficina/relogio.h"
#include "oficina/trabalhos.h"
#include "oficina/transporte.h"
#include "oficina/vista.h"
#include "oficina/vivo.h"
#include "oficina/salvamento.h"
#include "projeto/armazem.h"
#include "projeto/historia.h"

namespace velmo::oficina {

inline constexpr int ESPERA_AUTOSALVAR_MS = 700;
inline constexpr int AVISO_MS = 2600;

inline constexpr const char* MSG_NADA_DESFAZER = "Nada para desfazer.";
inline constexpr const char* MSG_NADA_REFAZER = "Nada para refazer.";

struct OpcoesMudar {
  bool historico = true;
  Sujas redesenhar = Sujas::todas();
};

class Oficina {
 public:
  // `armazem` pode ser nulo (sem armazenamento local: nada é salvo nem restaurado).
  // `trabalhos` nulo: threads comuns entregues pelo `relogio`.
  Oficina(Vista& vista, Relogio& relogio, Audio audio, Armazem* armazem, Trabalhos* trabalhos = nullptr);
  ~Oficina();
  Oficina(const Oficina&) = delete;
  Oficina& operator=(const Oficina&) = delete;

  Estado est;
  Historia historia;
  Acoes acoes;

  // Estados dos recursos que o núcleo carrega (cada um no seu arquivo).
  EstadoTransporte transporte;
  EstadoExportacao exportacao;
  EstadoEsticar esticar;
  EstadoAoVivo vivo;
  EstadoMaster masterizacao;
  EstadoPastaDj pastaDj;
  EstadoImportar importacao;
  EstadoControladora controladora;
  EstadoGravacao gravacao;

  // --- ciclo de mudança ---
  void mudar(const std::function<void(Projeto&)>& fn, OpcoesMudar op = {});
  void mudar(const std::function<void(Projeto&)>& fn, bool historico, Sujas s = Sujas::todas()) {
    mudar(fn, OpcoesMudar{historico, std::move(s)});
  }
  // Deslizadores: um arrasto é um passo de desfazer; só o motor e o autosave acompanham.
  void deslizar(const std::function<void(Projeto&)>& fn);
  void terminarDeslize(Sujas s = Sujas::nenhuma());
  // Gestos de ponteiro: a foto no começo, empurrada no fim quando algo mudou.
  std::string fotoGesto() const;
  void terminarGesto(std::string foto, bool mudou, Sujas s = Sujas::todas());
  void agendarAutoSalvar();
  void autoSalvar();
  bool autoSalvarPendente() const;

  // --- redesenho ---
  // Marca partes sujas; fora de um `mudar`, a vista redesenha na hora.
  void redesenhar(const Sujas& s);
  void redesenhar(Parte p) { redesenhar(Sujas::de(p)); }
  void redesenharTudo() { redesenhar(Sujas::todas()); }

  // --- aviso ---
  void aviso(const std::string& txt, int ms = AVISO_MS);
  void esconderAviso();
  const std::string& textoAviso() const { return avisoTexto_; }
  bool avisoVisivel() const { return avisoVisivel_; }

  // --- áudio ---
  MotorOficina* garantirAudio();
  MotorOficina* motor() { return motor_.get(); }
  const MotorOficina* motor() const { return motor_.get(); }
  const std::string& erroAudio() const { return erroAudio_; }
  // "Nenhuma saída de áudio. Editar, salvar e exportar continuam funcionando."
  void avisoSemSaida();
  Decodificado decodificar(const Bytes& bytes) const;
  AmostraPtr amostraDecodificada(const std::string& id, const std::string& nome, BytesPtr bytes, std::string* erro);

  // --- consultas ---
  Faixa* faixa(const std::string& id);
  Clipe* clipeSel();
  void selecionarPrimeira();

  // --- projetos ---
  void trocarProjeto(Projeto p, const std::string& msg, std::vector<AmostraPtr> amostras = {});
  void desfazer(bool refazer = false);
  void iniciar();

  // --- costuras ---
  Vista& vista() { return vista_; }
  Relogio& relogio() { return relogio_; }
  Trabalhos& trabalhos() { return *trabalhos_; }
  const Audio& audio() const { return audio_; }
  Armazem* armazem() { return armazem_; }
  const DonoDaThread& dono() const { return dono_; }

 private:
  DonoDaThread dono_;
  Vista& vista_;
  Relogio& relogio_;
  std::unique_ptr<Trabalhos> trabalhosProprios_;
  Trabalhos* trabalhos_;
  Audio audio_;
  Armazem* armazem_;
  Salvamento salvamento_;
  std::unique_ptr<MotorOficina> motor_;
  std::string erroAudio_;
  std::unique_ptr<Temporizador> tAutoSalvar_;
  std::unique_ptr<Temporizador> tAviso_;
  std::string avisoTexto_;
  bool avisoVisivel_ = false;
  int mudando_ = 0;  // dentro de um mudar: o redesenho espera o fim
  Sujas sujas_;
};

}  // namespace velmo::oficina
