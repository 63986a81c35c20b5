/*
 * Builds the service's HTML pages as strings and draws its one picture as a PNG in memory.
 * agreementPage() and sitePage() pass a title and a body to page(), which joins the shared frame
 * around them anew on each call. The picture goes from raw RGB rows through zlib into PNG chunks,
 * and is kept after the first bulletinImage() call.
 */
#include "WebPages.h"

#include <zlib.h>

#include <cstdint>
#include <map>
#include <vector>

#include "BuildConfig.h"

namespace WebPages {
namespace {

// Both arguments go into the markup unescaped, so they must already be valid HTML.
std::string page(const std::string& title, const std::string& body) {
    return "<!DOCTYPE html>\n<html lang=\"zh-CN\"><head><meta charset=\"utf-8\"><title>" + title +
           "</title></head>\n<body><h1>" + title + "</h1>\n" + body + "\n<p><a href=\"" +
           BuildConfig::kWebSite + "/\">首页</a></p></body></html>\n";
}

void putU32(std::string& out, std::uint32_t v) {
    out.push_back(static_cast<char>(v >> 24));
    out.push_back(static_cast<char>(v >> 16));
    out.push_back(static_cast<char>(v >> 8));
    out.push_back(static_cast<char>(v));
}

// The length counts the data alone while the CRC also covers the type, so type and data are joined
// before crc32(). type must point to at least four characters.
void putChunk(std::string& out, const char* type, const std::string& data) {
    putU32(out, static_cast<std::uint32_t>(data.size()));
    std::string typed = std::string(type, 4) + data;
    out += typed;
    putU32(out, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(typed.data()),
                                                 static_cast<uInt>(typed.size()))));
}

// A blue banner with a lighter band, drawn row by row.
std::string drawBulletin() {
    const std::uint32_t width = 300, height = 120;
    std::vector<unsigned char> raw;
    raw.reserve((width * 3 + 1) * height);
    for (std::uint32_t y = 0; y < height; ++y) {
        raw.push_back(0);  // filter: none
        for (std::uint32_t x = 0; x < width; ++x) {
            const bool band = y > 45 && y < 75;
            // Rises from 120 at x = 0 to 219 at x = 299 (29900 / 300 = 99).
            const unsigned char shade = static_cast<unsigned char>(120 + (x * 100) / width);
            raw.push_back(band ? 250 : 30);
            raw.push_back(band ? 210 : static_cast<unsigned char>(shade / 2));
            raw.push_back(band ? 60 : shade);
        }
    }
    // compress2() takes packedLen as the capacity and sets it to the bytes written, hence the
    // resize after it.
    uLongf packedLen = compressBound(static_cast<uLong>(raw.size()));
    std::string packed(packedLen, '\0');
    compress2(reinterpret_cast<Bytef*>(packed.data()), &packedLen, raw.data(),
              static_cast<uLong>(raw.size()), 9);
    packed.resize(packedLen);

    std::string png("\x89PNG\r\n\x1a\n", 8);
    std::string header;
    putU32(header, width);
    putU32(header, height);
    // The explicit 5 keeps the zero bytes; read as a C string this would end after two.
    header += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB
    putChunk(png, "IHDR", header);
    putChunk(png, "IDAT", packed);
    putChunk(png, "IEND", std::string());
    return png;
}

}  // namespace

std::string agreementPage() {
    return page("用户服务协议",
                "<p>欢迎使用本网络电话服务。使用本服务即表示您同意以下条款：</p>\n"
                "<ol><li>通话按分钟计费，费用从账户余额中扣除。</li>\n"
                "<li>请妥善保管您的账号和密码。</li>\n"
                "<li>不得利用本服务从事违法活动。</li></ol>");
}

std::string sitePage(const std::string& name) {
    static const std::map<std::string, std::pair<std::string, std::string>> pages = {
        {"", {"网络电话", "<p>便宜、清晰的网络电话，拨打全国固话和手机。</p>"}},
        {"pay", {"账户充值", "<p>请选择充值金额：10 元、30 元、50 元、100 元。</p>"}},
        {"mobile", {"手机版", "<p>手机客户端即将推出。</p>"}},
        {"download",
         {"下载客户端", "<p>最新版本 " + std::string(BuildConfig::kVersion) + "。</p>"}},
    };
    auto it = pages.find(name);
    // Empty text can only mean an unknown name, since page() always adds its frame.
    if (it == pages.end()) return std::string();
    return page(it->second.first, it->second.second);
}

const std::string& bulletinImage() {
    static const std::string image = drawBulletin();
    return image;
}

}  // namespace WebPages
