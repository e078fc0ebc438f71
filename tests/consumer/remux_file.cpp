// A program outside muxferry's build that remuxes a file through the
// installed remux library: remux_file <input> <output>. Prints the run's
// report, its log lines and the packet count; exit status 0 when the output
// is complete.
#include <cstdio>
#include <string>
#include <string_view>

#include <remux/run.h>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: remux_file <input> <output>\n", stderr);
    return 2;
  }
  remux::Callbacks callbacks;
  callbacks.report = [](std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
  };
  callbacks.log = [](std::string_view line) {
    std::fprintf(stderr, "log: %.*s\n", static_cast<int>(line.size()), line.data());
  };
  remux::Run run(callbacks);
  bool complete = run.Open(argv[1]) && run.SetUpOutput(argv[2]);
  if (complete) {
    run.Copy();
    complete = run.Finish();
  }
  std::printf("packets: %lld\n", run.Result().Counted());
  return complete ? 0 : 1;
}
