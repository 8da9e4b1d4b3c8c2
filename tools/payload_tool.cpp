// Build-time tool for the embedded payload.
//
//   payload_tool gzip <input> <output.gz>
//       Compresses one file into a single gzip member (best compression, no
//       file name, time stamp 0), so that equal inputs give equal images.
//
//   payload_tool table <manifest> <config.xml> <output.S> <output.inc>
//       Reads the manifest, one assembly a line as "<file name>|<original>|<gzip
//       image>", in table order, and writes the assembler source that carries
//       the images and the configuration document (.incbin, exported data
//       symbols) and the table rows with the sizes of each image.
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// One manifest line: the name given to the table and to the data symbol, the path of the
// uncompressed file (only its size is read), and the path of the gzip image that is both sized and
// embedded.
struct ManifestRow {
    std::string fileName;
    std::string original;
    std::string image;
};

// Fails only when the file cannot be opened or the stream ends in an error other than end of file;
// an empty file yields an empty string and true.
bool ReadWhole(const std::string &path, std::string &content) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream s;
    s << in.rdbuf();
    content = s.str();
    return static_cast<bool>(in) || in.eof();
}

// Writes beside the target and renames, so that an interrupted build leaves no
// half-written output behind.
bool WriteWhole(const std::string &path, const std::string &content) {
    // On a failed write the .tmp file is left behind, and the target keeps its earlier contents.
    std::string temporary = path + ".tmp";
    {
        // The inner scope closes and flushes the stream before the rename, so the renamed file
        // holds every byte written.
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out) return false;
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
        if (!out) return false;
    }
    return std::rename(temporary.c_str(), path.c_str()) == 0;
}

// Returns -1 when stat fails, so callers use it both as an existence check and as the size.
long long FileSize(const std::string &path) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0) return -1;
    return static_cast<long long>(info.st_size);
}

// Holds the whole input in memory and compresses it in one deflate call; exits 1 on any read,
// deflate or write failure.
int Gzip(const std::string &input, const std::string &output) {
    std::string data;
    if (!ReadWhole(input, data)) {
        std::cerr << "payload_tool: cannot read " << input << "\n";
        return 1;
    }
    z_stream stream;
    memset(&stream, 0, sizeof stream);
    // Window bits 15 + 16: a gzip wrapper with zlib's minimal header.
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 31, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
        std::cerr << "payload_tool: deflateInit2 failed\n";
        return 1;
    }
    // deflateBound gives the largest output a single Z_FINISH call can produce, so one pass always
    // fits; total_out then trims the spare bytes.
    std::string compressed(deflateBound(&stream, static_cast<uLong>(data.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef *>(data.data());
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef *>(compressed.data());
    stream.avail_out = static_cast<uInt>(compressed.size());
    int result = deflate(&stream, Z_FINISH);
    compressed.resize(stream.total_out);
    deflateEnd(&stream);
    // Z_STREAM_END means all input was consumed and the gzip trailer was written.
    if (result != Z_STREAM_END) {
        std::cerr << "payload_tool: deflate of " << input << " returned " << result << "\n";
        return 1;
    }
    if (!WriteWhole(output, compressed)) {
        std::cerr << "payload_tool: cannot write " << output << "\n";
        return 1;
    }
    return 0;
}

// Only dots are replaced: "Foo.Bar.dll" becomes "assembly_data_Foo_Bar_dll".
std::string SymbolFor(const std::string &fileName) {
    std::string symbol = "assembly_data_" + fileName;
    for (char &c : symbol) {
        if (c == '.') c = '_';
    }
    return symbol;
}

// A path inside an assembler string literal.
std::string Quoted(const std::string &path) {
    // Escapes only quotes and backslashes: the path C:\x becomes "C:\\x".
    std::string out = "\"";
    for (char c : path) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// One statement a line: the statement separator differs between assemblers.
std::string Begin(const std::string &symbol) {
    // Emits the export, the ELF object type, 16-byte alignment (.p2align 4 is 2^4) and the label;
    // on Apple the macros add the leading underscore and drop the type.
    return "\t.globl TALVORT_SYMBOL(" + symbol + ")\n\tTALVORT_TYPE(TALVORT_SYMBOL(" + symbol +
           "))\n\t.p2align 4\nTALVORT_SYMBOL(" + symbol + "):\n";
}

std::string End(const std::string &symbol) {
    // The size is the distance from the label to the current location; on Apple the macro expands
    // to nothing.
    return "\tTALVORT_SIZE(TALVORT_SYMBOL(" + symbol + "))\n";
}

// Splits each line at its first two bars, so later bars stay in the image path:
// "A.dll|obj/A.dll|obj/A.dll.gz" gives "A.dll", "obj/A.dll" and "obj/A.dll.gz". Blank lines are
// skipped; one line with fewer than two bars fails the whole read.
bool ReadManifest(const std::string &path, std::vector<ManifestRow> &rows) {
    std::ifstream in(path);
    if (!in) return false;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        size_t first = line.find('|');
        // Without this guard, npos + 1 wraps to 0 and the search would restart at the line's
        // start.
        size_t second = first == std::string::npos ? first : line.find('|', first + 1);
        if (second == std::string::npos) return false;
        rows.push_back({line.substr(0, first), line.substr(first + 1, second - first - 1),
                        line.substr(second + 1)});
    }
    return true;
}

int Table(const std::string &manifest, const std::string &config, const std::string &assemblerOut,
          const std::string &tableOut) {
    std::vector<ManifestRow> rows;
    if (!ReadManifest(manifest, rows) || rows.empty()) {
        std::cerr << "payload_tool: cannot read the manifest " << manifest << "\n";
        return 1;
    }
    // The runtime is handed the records in the byte order of their names.
    for (size_t i = 1; i < rows.size(); ++i) {
        // Strict less-than rejects duplicate names as well as names out of order.
        if (!(rows[i - 1].fileName < rows[i].fileName)) {
            std::cerr << "payload_tool: " << rows[i].fileName << " is out of order\n";
            return 1;
        }
    }
    // The configuration is only checked for existence here; its size is not used.
    if (FileSize(config) < 0) {
        std::cerr << "payload_tool: cannot read " << config << "\n";
        return 1;
    }

    std::ostringstream s;
    s << "/* Generated by payload_tool: the gzip images of the embedded assemblies\n"
         "   and the library-mapping configuration, as exported read-only data. */\n"
         "#if defined(__APPLE__)\n"
         "#define TALVORT_SYMBOL(name) _##name\n"
         "#define TALVORT_SECTION .section __TEXT,__const\n"
         "#define TALVORT_TYPE(name)\n"
         "#define TALVORT_SIZE(name)\n"
         "#else\n"
         "#define TALVORT_SYMBOL(name) name\n"
         "#define TALVORT_SECTION .section .rodata\n"
         "#define TALVORT_TYPE(name) .type name, %object\n"
         "#define TALVORT_SIZE(name) .size name, . - name\n"
         "#endif\n"
         "\n"
         "\tTALVORT_SECTION\n";
    std::ostringstream t;
    t << "// Generated by payload_tool: TALVORT_ASSEMBLY(file name, data symbol, inflated "
         "size, compressed size)\n";
    for (const ManifestRow &row : rows) {
        long long inflated = FileSize(row.original);
        long long compressed = FileSize(row.image);
        // Empty files are rejected; the inflated size must fit an unsigned 32-bit value (written
        // with a u suffix) and the compressed size a signed one.
        if (inflated <= 0 || compressed <= 0 || inflated > 0xffffffffLL ||
            compressed > 0x7fffffffLL) {
            std::cerr << "payload_tool: bad sizes for " << row.fileName << "\n";
            return 1;
        }
        std::string symbol = SymbolFor(row.fileName);
        s << Begin(symbol) << "\t.incbin " << Quoted(row.image) << "\n" << End(symbol);
        t << "TALVORT_ASSEMBLY(\"" << row.fileName << "\", " << symbol << ", " << inflated << "u, "
          << compressed << ")\n";
    }
    // The extra zero byte after the configuration lets it be read as a C string; the GNU-stack
    // note keeps the stack non-executable on ELF.
    s << Begin("system_config") << "\t.incbin " << Quoted(config) << "\n\t.byte 0\n"
      << End("system_config")
      << "\n"
         "#if defined(__ELF__)\n"
         "\t.section .note.GNU-stack,\"\",%progbits\n"
         "#endif\n";
    // The assembler source is written first, so a failure on the table leaves the new .S beside an
    // older table.
    if (!WriteWhole(assemblerOut, s.str()) || !WriteWhole(tableOut, t.str())) {
        std::cerr << "payload_tool: cannot write the outputs\n";
        return 1;
    }
    return 0;
}

}  // namespace

// Exit status 2 marks a usage error, 1 a failure inside a command.
int main(int argc, char **argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 3 && args[0] == "gzip") return Gzip(args[1], args[2]);
    if (args.size() == 5 && args[0] == "table") return Table(args[1], args[2], args[3], args[4]);
    std::cerr << "usage: payload_tool gzip <input> <output.gz>\n"
                 "       payload_tool table <manifest> <config.xml> <output.S> <output.inc>\n";
    return 2;
}
