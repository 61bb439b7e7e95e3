#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <config_path> <pidfile>\n", argc > 0 ? argv[0] : "tapesrvd");
    return -1;
  }
  std::fprintf(stderr, "tapesrvd: the NDMP server is not built yet\n");
  return 1;
}
