// Writes Kdenlive's description of the frei0r module, read from the effect module's parameter table.
//   dw_frei0r_kdenlive EFFECT_MODULE OUTPUT.xml
#include "frei0r/frei0r_params.h"

#include "frontend/json_file.h"
#include "frontend/output_file.h"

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
        dwcli::write_file_atomically(argv[2], [&](dwcli::OutputFile& out) {
            out.expect(xml.size());
            if (!out.write(xml.data(), xml.size())) out.fail("cannot write");
        });
    } catch (const std::exception& e) {
        std::fprintf(stderr, "dw_frei0r_kdenlive: %s\n", e.what());
        return 1;
    }
    return 0;
}
