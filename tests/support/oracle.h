// The reference values of an independent engine: what Argyll CMS's xicclu gave through the profiles of the
// test data, kept in tests/data/oracle/<profile>.tsv. Each line that is not a comment holds a direction
// (f forward, b backward), an intent (r relative, a absolute, - for a device link), a PCS (x XYZ with Y of
// white 1, l Lab, - for a device link), three inputs and three outputs, tab-separated.

#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

struct OracleRow {
    char dir, intent, pcs;
    double in[3], out[3];
};

// Every row of a file of the oracle folder, in the order of the file; a file that cannot be read or a row
// that does not hold nine fields fails the test.
inline std::vector<OracleRow> ReadOracle(const std::string& name)
{
    std::vector<OracleRow> rows;
    std::ifstream f(std::string(KRO_TEST_DATA_DIR) + "/oracle/" + name);
    EXPECT_TRUE(f.is_open()) << "cannot read oracle/" << name;
    std::string line;
    while (std::getline(f, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream s(line);
        std::string d, i, p;
        OracleRow r{};
        s >> d >> i >> p >> r.in[0] >> r.in[1] >> r.in[2] >> r.out[0] >> r.out[1] >> r.out[2];
        if (!s || d.size() != 1 || i.size() != 1 || p.size() != 1) {
            ADD_FAILURE() << "oracle/" << name << ": malformed row \"" << line << "\"";
            continue;
        }
        r.dir = d[0];
        r.intent = i[0];
        r.pcs = p[0];
        rows.push_back(r);
    }
    return rows;
}

// The rows of one xicclu run: one direction, intent and PCS.
inline std::vector<OracleRow> OracleBlock(const std::string& name, char dir, char intent, char pcs)
{
    std::vector<OracleRow> block;
    for (const OracleRow& r : ReadOracle(name))
        if (r.dir == dir && r.intent == intent && r.pcs == pcs) block.push_back(r);
    return block;
}
