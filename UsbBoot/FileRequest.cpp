#include "FileRequest.h"

#include <algorithm>
#include <cstring>

namespace filereq
{
namespace
{
const std::uint8_t* FindMarker(const std::uint8_t* from, const std::uint8_t* end)
{
    const auto* m = reinterpret_cast<const std::uint8_t*>(kMarker);
    const std::uint8_t* hit = std::search(from, end, m, m + kMarkerLen);
    return hit == end ? nullptr : hit;
}
}

std::size_t SplitIntrInData(std::uint8_t* data, std::size_t len, std::vector<Request>& requests)
{
    std::size_t pos = 0;
    while (pos < len)
    {
        std::uint8_t* end = data + len;
        std::uint8_t* str = data + pos;
        std::uint8_t* strEnd = std::find(str, end, std::uint8_t(0));
        const std::uint8_t* marker = FindMarker(str, strEnd);
        if (marker)
        {
            const std::size_t at = static_cast<std::size_t>(marker - data);
            std::size_t reqLen = 0;
            Request req;
            if (at + kMarkerLen < len)
            {
                req.index = data[at + kMarkerLen];
                if (req.index != kIndexByName)
                {
                    reqLen = kMarkerLen + 1;
                    req.name = IndexRequestName(req.index);
                }
                else
                {
                    std::uint8_t* name = data + at + kMarkerLen + 1;
                    std::uint8_t* nul = std::find(name, end, std::uint8_t(0));
                    if (nul != end)
                    {
                        req.name.assign(reinterpret_cast<const char*>(name),
                                        static_cast<std::size_t>(nul - name));
                        reqLen = kMarkerLen + 1 + req.name.size() + 1;
                    }
                }
            }
            if (reqLen)
            {
                std::memmove(data + at, data + at + reqLen, len - at - reqLen);
                len -= reqLen;
                const bool bOwnNul = req.index == kIndexByName;
                requests.push_back(std::move(req));
                if (bOwnNul)
                {
                    // A request by name ends with its own NUL, so what followed it is the next
                    // string (another request, when a board asks twice in one transfer).
                    pos = at;
                    continue;
                }
                // The string now holds what followed the request; it is not searched again.
                strEnd = std::find(data + pos, data + len, std::uint8_t(0));
            }
        }
        pos = static_cast<std::size_t>(strEnd - data) + 1;
    }
    return len;
}

namespace
{
// How many bytes at the end of the console text may begin a request that the next transfer
// completes: from a marker in the last, unfinished string, or a marker's first characters at
// its very end.
std::size_t UnfinishedRequestTail(const std::uint8_t* data, std::size_t len)
{
    std::size_t start = len;
    while (start > 0 && data[start - 1] != 0)
        --start;
    if (start == len)
        return 0; // the text ends with a whole string
    if (const std::uint8_t* m = FindMarker(data + start, data + len))
        return static_cast<std::size_t>(data + len - m);
    const auto* marker = reinterpret_cast<const std::uint8_t*>(kMarker);
    for (std::size_t k = std::min(kMarkerLen - 1, len - start); k > 0; --k)
    {
        if (std::equal(marker, marker + k, data + len - k))
            return k;
    }
    return 0;
}
}

std::size_t RequestJoiner::Feed(const std::uint8_t* data, std::size_t len, std::vector<Request>& requests,
                                std::uint8_t* out)
{
    len = data ? std::min(len, kIntrBufSize) : 0;
    std::memcpy(out, m_buf, m_held);
    if (len)
        std::memcpy(out + m_held, data, len);
    const std::size_t n = SplitIntrInData(out, m_held + len, requests);
    std::size_t tail = UnfinishedRequestTail(out, n);
    if (tail >= kIntrBufSize)
        tail = 0; // a request with its NUL fits one transfer: this is console text after all
    m_held = tail;
    std::memcpy(m_buf, out + n - tail, tail);
    return n - tail;
}

std::string IndexRequestName(std::uint8_t index)
{
    static const char hex[] = "0123456789abcdef";
    std::string s;
    s += hex[index >> 4];
    s += hex[index & 0x0F];
    s += "_IMAGE";
    return s;
}

ReplyKind ClassifyRequest(const std::string& name)
{
    if (name.find("07_IMAGE") != std::string::npos)
        return ReplyKind::LastSize;
    if (name.find("06_IMAGE") != std::string::npos)
        return ReplyKind::BoardPath;
    return ReplyKind::File;
}

bool IsSafeImageName(const std::string& name)
{
    if (name.empty() || name[0] == '/')
        return false;
    std::size_t start = 0;
    while (start <= name.size())
    {
        std::size_t slash = name.find('/', start);
        if (slash == std::string::npos)
            slash = name.size();
        if (name.compare(start, slash - start, "..") == 0)
            return false;
        start = slash + 1;
    }
    return true;
}

bool FitsReplyHeader(std::uint64_t size) { return size <= 0xFFFFFFFFull; }

static void PutLe32(std::uint8_t* p, std::uint32_t v)
{
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v >> 16);
    p[3] = static_cast<std::uint8_t>(v >> 24);
}

void WriteReplyHeader(std::uint8_t* buf, std::uint32_t payload)
{
    PutLe32(buf, payload);
    std::memset(buf + 4, 0, 4);
}

std::size_t WriteLastSizePayload(std::uint8_t* buf, std::uint32_t last_img_size)
{
    PutLe32(buf, last_img_size);
    return 4;
}

std::size_t WriteBoardPathPayload(std::uint8_t* buf, const std::string& dev_path)
{
    std::memcpy(buf, dev_path.c_str(), dev_path.size() + 1);
    return dev_path.size() + 1;
}

void ReplyAccount::Start(std::uint32_t payload)
{
    payload_size = payload;
    data_wrote = 0;
    header_sent = false;
}

ReplyAccount::Next ReplyAccount::Count(std::uint32_t sent, std::uint32_t actual)
{
    if (!header_sent)
    {
        if (actual != kHeaderSize)
            return Next::Broken;
        header_sent = true;
    }
    else
    {
        if (actual == 0 || actual > sent || actual > payload_size - data_wrote)
            return Next::Broken;
        data_wrote += actual;
    }
    return data_wrote < payload_size ? Next::Block : Next::Done;
}

std::uint32_t ReplyAccount::NextBlockLength() const
{
    return std::min<std::uint32_t>(payload_size - data_wrote, kImgBlockSize);
}
}
