// A costura de trabalho de fundo do programa: o pool de threads do Qt roda o trabalho e o
// laço de eventos da interface recebe o progresso e o fim, na ordem.
#include <QApplication>
#include <QTest>
#include <gtest/gtest.h>

#include <thread>

#include "apoio_ui.h"
#include "oficina/trabalhos.h"

using namespace velmo::oficina;

TEST(TrabalhosQt, FundoNoPoolFimNoLacoDeEventos) {
  auto t = trabalhosQt();
  const auto interface = std::this_thread::get_id();
  std::thread::id noFundo, noAndar, noFim;
  std::vector<std::string> ordem;
  std::atomic<bool> soltar{false};
  auto tr = t->rodar({[&](Trabalho& x) {
                        noFundo = std::this_thread::get_id();
                        x.definirFracao(0.5);
                        while (!soltar) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                      },
                      [&](Trabalho&) {
                        noAndar = std::this_thread::get_id();
                        ordem.push_back("anda");
                      },
                      [&](Trabalho& x) {
                        noFim = std::this_thread::get_id();
                        ordem.push_back("fim" + x.erro());
                      }});
  // O progresso chega pelo laço de eventos enquanto o trabalho ainda roda.
  QTRY_VERIFY_WITH_TIMEOUT(!ordem.empty(), 5000);
  EXPECT_EQ(ordem, std::vector<std::string>{"anda"});
  EXPECT_FALSE(tr->terminou());
  soltar = true;
  QTRY_VERIFY_WITH_TIMEOUT(ordem.size() == 2, 5000);
  EXPECT_EQ(ordem.back(), "fim");
  EXPECT_NE(noFundo, interface);
  EXPECT_EQ(noAndar, interface);
  EXPECT_EQ(noFim, interface);
  EXPECT_EQ(t->emAndamento(), 0);
}

VELMO_MAIN_QT
