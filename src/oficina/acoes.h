#pragma once
// As ações com nome que botões, atalhos e o mapa da controladora chamam: uma tabela só,
// para que o botão "▶", a barra de espaço e um pad mapeado façam a mesma coisa.
#include <functional>
#include <string>
#include <vector>

namespace velmo::oficina {

class Oficina;

struct Acao {
  std::string nome;    // "tocar", "parar", "loop"...: o que o mapa MIDI guarda
  std::string rotulo;  // o texto do botão ou da dica
  std::string atalho;  // "Espaço", "⌘Z"...; vazio quando não tem
  std::function<void()> fazer;
  std::function<bool()> disponivel;  // nulo: sempre
  std::function<bool()> ligada;      // alternâncias (loop, metrônomo, gravar); nulo nas outras
};

class Acoes {
 public:
  // Uma ação com o mesmo nome substitui a anterior.
  void registrar(Acao a);
  // Roda a ação; falso quando não existe ou não está disponível agora.
  bool executar(const std::string& nome) const;
  const Acao* achar(const std::string& nome) const;
  const std::vector<Acao>& todas() const { return lista_; }

 private:
  std::vector<Acao> lista_;
};

// As ações do núcleo e dos recursos sem widgets (transporte, arquivos, exportações).
// A janela acrescenta as suas (abrir, trocar de aba).
void registrarAcoesPadrao(Oficina& of);

}  // namespace velmo::oficina
