// Checks a signed download reply (two packed keys, signed by the second) the given
// number of times and prints the time per check; with 0 it only makes the key and the
// reply, so two runs timed as whole processes give the checks' own share.
//   reply_check_bench [checks]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "SignReply.h"
#include "config/SignedReply.h"
#include "platform/ReplySignature.h"

int main(int argc, char** argv) {
  const long checks = argc > 1 ? std::atol(argv[1]) : 1000;
  const auto current = platform::MakeEd25519Key(), next = platform::MakeEd25519Key();
  if (!current || !next) return 1;
  std::string reply = "<?xml version=\"1.0\"?>\n<Downloader><Downloader_id>277</Downloader_id>";
  reply += "<Download_url>https://dl.example.com/files/download/QuillmarchNotes_setup.exe</Download_url>";
  reply += "<Md5>0123456789abcdef0123456789abcdef</Md5><Filesize>52428800</Filesize></Downloader>\n";
  std::string signedReply;
  if (!signreply::Sign(reply, next->first, {{"Nonce", "00112233445566778899aabbccddeeff"}, {"Serial", "7"}},
                       signedReply)
           .empty())
    return 1;
  const size_t open = signedReply.find("<Downloader>");
  const std::string element = signedReply.substr(open, signedReply.find("</Downloader>") + 13 - open);
  const reply_trust::Expectation expect{{current->second, next->second}, "00112233445566778899aabbccddeeff", 0, 277, 7};
  const auto t0 = std::chrono::steady_clock::now();
  for (long i = 0; i < checks; ++i)
    if (reply_trust::CheckReply(signedReply, element, expect).verdict != reply_trust::Verdict::Accepted) return 1;
  const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
  if (checks > 0) std::printf("%ld checks, %.1f us a check\n", checks, us / static_cast<double>(checks));
  return 0;
}
