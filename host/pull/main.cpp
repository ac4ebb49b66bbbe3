// flumen-pull: fetches a stream from another server through the library's
// pull clients and writes the frames it receives into a file.
//
//   flumen-pull URL -o FILE [-t SECONDS] [-v]

#include "PullOptions.h"
#include "PullSources.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

void printUsage()
{
    std::fprintf(stderr, "usage: flumen-pull URL -o FILE [-t SECONDS] [-v]\n"
                         "  URL      http(s)://... ; a path ending in .m3u8 is pulled as HLS\n"
                         "  -o FILE  where the received frames are written (.mp4, .ts, .mkv ...)\n"
                         "  -t N     seconds to pull (default 10)\n"
                         "  -v       the library's informational log lines too\n");
}

// Accepts only a whole decimal number from 1 to 86400. For "10s" strtol stops at the s, so the
// text is refused; an overflowing number saturates and fails the upper bound. On failure seconds
// keeps its value.
bool parseSeconds(const char* text, int& seconds)
{
    char* end = nullptr;
    long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || value <= 0 || value > 24 * 3600)
        return false;
    seconds = static_cast<int>(value);
    return true;
}

bool parseArguments(int argc, char** argv, PullOptions& options)
{
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Checked before either branch steps i forward, so the value read there exists.
        if ((arg == "-o" || arg == "-t") && i + 1 >= argc)
            return false;
        if (arg == "-v")
            options.verbose = true;
        else if (arg == "-o")
            options.output = argv[++i];
        else if (arg == "-t") {
            // The default in options stays in force unless -t is given.
            if (!parseSeconds(argv[++i], options.seconds))
                return false;
        } else if (!arg.empty() && arg[0] != '-' && options.url.empty())
            options.url = arg;
        else
            return false;
    }
    return !options.url.empty() && !options.output.empty();
}

std::string urlPath(const std::string& url)
{
    size_t scheme = url.find("://");
    size_t start = url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
    if (start == std::string::npos)
        return "/";
    size_t end = url.find_first_of("?#", start);
    return url.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

bool isHttpUrl(const std::string& url)
{
    // With position 0, rfind can match only at the very start, so a scheme later in the text does
    // not count.
    return url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0;
}

bool endsWith(const std::string& text, const std::string& tail)
{
    // The size test must come first: the unsigned subtraction would wrap for a text shorter than
    // the tail.
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

} // namespace

int main(int argc, char** argv)
{
    PullOptions options;
    if (!parseArguments(argc, argv, options)) {
        printUsage();
        return 1;
    }
    if (!isHttpUrl(options.url)) {
        std::fprintf(stderr, "flumen-pull: only http:// and https:// URLs are pulled\n");
        return 1;
    }
    // Only the path is tested, so a query after ".m3u8" does not hide it and one ending in ".m3u8"
    // does not select HLS.
    if (endsWith(urlPath(options.url), ".m3u8"))
        return pullHls(options);
    return pullHttpOx(options);
}
