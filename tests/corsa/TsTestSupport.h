/*
 * Wraps the command-line tools and file access in small functions that report failure through
 * empty or default values instead of throwing. The probe and decode helpers build a command, pass
 * it to run() and parse the text it captured. run() keeps stderr in a file inside the caller's
 * TempDir, so that object must outlive the call, and two runs sharing it must not overlap.
 */
#pragma once
// Helpers the TS and PS tests share: running ffmpeg/ffprobe, temp files,
// and reading the test clips.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace TsTest {

inline std::string mediaDir()
{
    const char* d = std::getenv("FLUMEN_TEST_MEDIA");
    return d ? d : "";
}

inline bool haveProgram(const char* name)
{
    const std::string cmd = std::string("command -v ") + name + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

inline bool haveMedia(const std::string& file)
{
    // Without the empty check, an unset variable would turn the path into "/" + file, looked up in
    // the root folder.
    return !mediaDir().empty() && std::filesystem::exists(mediaDir() + "/" + file);
}

// A folder removed when the test ends.
class TempDir {
public:
    TempDir()
    {
        std::string tmpl = (std::filesystem::temp_directory_path() / "flumen_tsps_XXXXXX").string();
        // mkdtemp replaces the X characters in place, so it needs a writable buffer ending in a
        // null. If it fails, m_path stays empty and the destructor removes nothing.
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        if (mkdtemp(buf.data()))
            m_path = buf.data();
    }
    ~TempDir()
    {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        if (!m_path.empty())
            std::filesystem::remove_all(m_path, ec);
    }
    std::string file(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

struct RunResult {
    // Stays -1 if the command could not be started; otherwise what pclose returned, a wait status
    // and not the plain exit code. On Linux exit code 1 reads as 256, while 0 means success either
    // way.
    int status = -1;
    std::string out;
    std::string err;
};

// Runs a shell command, capturing stdout and stderr.
inline RunResult run(const std::string& cmd, const TempDir& tmp)
{
    RunResult r;
    const std::string errFile = tmp.file("stderr.txt");
    FILE* p = popen((cmd + " 2>" + errFile).c_str(), "r");
    if (!p)
        return r;
    char buf[4096];
    size_t n;
    // Read to the end before pclose, so the command can't stall on a full pipe. Only stdout is a
    // pipe, so one loop is enough.
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        r.out.append(buf, n);
    // pclose waits for the command to end, so the stderr file is complete when it is read below.
    r.status = pclose(p);
    std::ifstream e(errFile);
    std::stringstream ss;
    ss << e.rdbuf();
    r.err = ss.str();
    return r;
}

// A file that can't be opened gives an empty vector, the same as an empty file.
inline std::vector<uint8_t> readFile(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

inline bool writeFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return bool(f);
}

// One packet as ffprobe lists it.
struct ProbePacket {
    int stream = -1;
    int64_t pts = 0;
    size_t size = 0;
    bool key = false;
};

inline std::vector<ProbePacket> probePackets(const std::string& file, const TempDir& tmp,
                                             std::string* err = nullptr)
{
    const RunResult r = run("ffprobe -v error -show_entries packet=stream_index,pts,size,flags -of csv '" +
                                file + "'",
                            tmp);
    if (err)
        *err = r.err;
    std::vector<ProbePacket> out;
    std::istringstream in(r.out);
    std::string line;
    while (std::getline(in, line)) {
        // A line "packet,0,3600,1234,K__" becomes stream 0, pts 3600, size 1234, key true. A pts
        // printed as N/A becomes 0 through atoll.
        if (line.rfind("packet,", 0) != 0)
            continue;
        std::vector<std::string> f;
        std::stringstream ls(line);
        std::string field;
        while (std::getline(ls, field, ','))
            f.push_back(field);
        if (f.size() < 5)
            continue;
        ProbePacket p;
        p.stream = std::atoi(f[1].c_str());
        p.pts = std::atoll(f[2].c_str());
        p.size = size_t(std::atoll(f[3].c_str()));
        p.key = !f[4].empty() && f[4][0] == 'K';
        out.push_back(p);
    }
    return out;
}

// "codec_name,codec_type" per stream.
inline std::vector<std::string> probeStreams(const std::string& file, const TempDir& tmp)
{
    const RunResult r =
        run("ffprobe -v error -show_entries stream=codec_type,codec_name -of flat '" + file + "'", tmp);
    std::vector<std::string> out;
    std::istringstream in(r.out);
    std::string line;
    // Lines look like: streams.stream.0.codec_name="h264"
    while (std::getline(in, line)) {
        if (line.rfind("streams.stream.", 0) != 0)
            continue;
        const size_t dot = line.find('.', 15);
        const size_t eq = line.find('=');
        if (dot == std::string::npos || eq == std::string::npos)
            continue;
        // 15 is the length of "streams.stream.", and atoi stops at the dot after the index.
        const size_t index = size_t(std::atoi(line.c_str() + 15));
        std::string value = line.substr(eq + 1);
        if (value.size() >= 2 && value.front() == '"')
            value = value.substr(1, value.size() - 2);
        if (out.size() <= index)
            out.resize(index + 1);
        // ffprobe prints codec_name before codec_type whatever order was asked for, so stream 0
        // goes from "h264" to "h264,video".
        out[index] += out[index].empty() ? value : "," + value;
    }
    return out;
}

inline double probeDuration(const std::string& file, const TempDir& tmp)
{
    const RunResult r = run("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + file + "'", tmp);
    // No output, or text that is not a number, gives 0.
    return std::atof(r.out.c_str());
}

// Decodes every frame; the text ffmpeg printed at level error (empty = clean).
inline std::string decodeErrors(const std::string& file, const TempDir& tmp)
{
    const RunResult r = run("ffmpeg -nostdin -v error -i '" + file + "' -f null - ", tmp);
    // A failed run gives text even when stderr is empty, so it can't pass for a clean decode.
    return r.status == 0 ? r.err : "exit status " + std::to_string(r.status) + ": " + r.err;
}

}  // namespace TsTest
