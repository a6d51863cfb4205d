#pragma once
// A mesma guarda do grafo: análises e esticamentos também atravessam caudas ínfimas.
#include "grafo/sem_denormais.h"
