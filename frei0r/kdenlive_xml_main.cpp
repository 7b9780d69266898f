// Writes Kdenlive's description of the frei0r module, read from the effect module's parameter table.
//   dw_frei0r_kdenlive EFFECT_MODULE OUTPUT.xml
#include "frei0r_params.h"

#include "json_file.h"
#include "render_job.h"

#include <cstdio>
#include <exception>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s EFFECT_MODULE OUTPUT.xml\n", argv[0]);
        return 2;
    }
    try {
        const dwhost::Host host = dwhost::Host::load(argv[1]);
        const std::string xml = dwf0r::kdenlive_xml(dwf0r::build_params(host));
        dwcli::write_file_atomically(argv[2], [&](const std::string& temp) {
            std::FILE* f = std::fopen(temp.c_str(), "wb");
            if (f == nullptr) throw dwcli::CliError(std::string(argv[2]) + ": cannot create");
            const bool ok = std::fwrite(xml.data(), 1, xml.size(), f) == xml.size();
            if (std::fclose(f) != 0 || !ok) throw dwcli::CliError(std::string(argv[2]) + ": cannot write");
        });
    } catch (const std::exception& e) {
        std::fprintf(stderr, "dw_frei0r_kdenlive: %s\n", e.what());
        return 1;
    }
    return 0;
}
