#include "titles/sitemap_http.h"

#include <gtest/gtest.h>

namespace vestaloom::sitemap_http {
namespace {

TEST(SitemapHttp, BodyTextByMarkThenCharsetThenUtf8ElseWindows1252) {
  struct Case {
    const char* name;
    std::string content_type;
    std::string body;
    std::string text;
  };
  const Case cases[] = {
      {"utf-8", "application/xml", "<loc>cr\xC3\xA8me</loc>", "<loc>cr\xC3\xA8me</loc>"},
      {"utf-8 mark dropped", "application/xml", "\xEF\xBB\xBF<a/>", "<a/>"},
      {"utf-16le by its mark", "application/xml", std::string("\xFF\xFE<\0a\0/\0>\0", 10), "<a/>"},
      {"utf-16be by its mark", "text/xml; charset=utf-8", std::string("\xFE\xFF\0<\0a\0/\0>", 10), "<a/>"},
      {"declared charset", "text/xml; charset=windows-1251", "\xCF\xF0\xE8", "\xD0\x9F\xD1\x80\xD0\xB8"},
      {"quoted charset", "text/xml; charset=\"ISO-8859-1\"", "cr\xE8me", "cr\xC3\xA8me"},
      {"unknown charset, valid utf-8", "text/xml; charset=x-no-such", "cr\xC3\xA8me", "cr\xC3\xA8me"},
      {"no charset, not utf-8", "application/xml", "cr\xE8me \x93q\x94", "cr\xC3\xA8me \xE2\x80\x9Cq\xE2\x80\x9D"},
  };
  for (const auto& c : cases) {
    Answer a;
    a.status = 200;
    a.content_type = c.content_type;
    a.body = c.body;
    EXPECT_EQ(body_text(a), c.text) << c.name;
  }
}

TEST(SitemapHttp, HostKindsFromTheOutsideIn) {
  struct Case {
    const char* url;
    AddressKind kind;
  };
  const Case cases[] = {
      {"https://93.184.216.34/", AddressKind::Public},
      {"http://[2606:4700::1]/", AddressKind::Public},
      {"http://10.1.2.3/", AddressKind::Private},
      {"http://172.16.0.9/", AddressKind::Private},
      {"http://172.32.0.9/", AddressKind::Public},
      {"http://192.168.1.20:8080/s.xml", AddressKind::Private},
      {"http://100.64.0.1/", AddressKind::Private},
      {"http://[fd00::5]/", AddressKind::Private},
      {"http://169.254.169.254/", AddressKind::LinkLocal},
      {"http://[fe80::1]/", AddressKind::LinkLocal},
      {"http://127.0.0.1:1/", AddressKind::Loopback},
      {"http://localhost/", AddressKind::Loopback},
      {"http://[::1]/", AddressKind::Loopback},
      {"http://0.0.0.0/", AddressKind::Loopback},
      {"http://[::ffff:192.168.0.1]/", AddressKind::Private},
      {"http://2130706433/", AddressKind::Loopback},  // 127.0.0.1 written as one number
  };
  for (const auto& c : cases) EXPECT_EQ(host_kind(c.url), c.kind) << c.url;

  set_host_kind("NAS.lan", AddressKind::Private);
  EXPECT_EQ(host_kind("https://nas.lan/sitemap.xml"), AddressKind::Private);
  clear_host_kinds();
}

}  // namespace
}  // namespace vestaloom::sitemap_http
