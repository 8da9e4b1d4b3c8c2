// A Node.js host of the sample driver through the npm package odbc, whose
// addon (built from source by node-gyp, linked with unixODBC, bound lazily)
// makes its ODBC calls on libuv's worker threads:
//
//   node node_host.js ODBC_PACKAGE_DIR CONNECT
//
// Through a connection pool: a table with parameterised inserts, a pooled
// query from 8 promises at once, then a statement that fails, whose promise
// must be rejected with the driver's diagnostic. Prints:
//   inserted <n>
//   queries: <n> <each promise's answer, in order>
//   rejected: <message> | <SQLSTATE> <diagnostic>
//   closed
// and exits 1 with "failed: <error>" when any step goes wrong.
'use strict';

const path = require('path');

async function main(packageDir, connectionString) {
    const odbc = require(path.resolve(packageDir, 'odbc'));
    const pool = await odbc.pool({ connectionString, initialSize: 2, maxSize: 8 });
    try {
        await pool.query('CREATE TABLE fruit (id INTEGER, name TEXT, price REAL)');
        const names = ['apple', 'pear', 'plum', 'quince', 'fig', 'date', 'lime', 'kiwi'];
        let inserted = 0;
        for (let i = 0; i < names.length; ++i) {
            const result = await pool.query(
                'INSERT INTO fruit (id, name, price) VALUES (?, ?, ?)',
                [i + 1, names[i], (i + 1) * 0.5]);
            inserted += result.count;
        }
        console.log(`inserted ${inserted}`);

        const answers = await Promise.all(names.map(
            (_, i) => pool.query('SELECT name, price FROM fruit WHERE id = ?', [i + 1])));
        const rows = answers.map((rows) => rows.map((r) => `${r.name}:${r.price}`).join(','));
        console.log(`queries: ${answers.length} ${rows.join(' ')}`);

        try {
            await pool.query('SELECT * FROM nowhere');
            console.log('not rejected');
        } catch (error) {
            const first = (error.odbcErrors || [])[0] || {};
            console.log(`rejected: ${error.message} | ${first.state} ${first.message}`);
        }
    } finally {
        await pool.close();
    }
    console.log('closed');
}

if (process.argv.length !== 4) {
    console.error('usage: node node_host.js ODBC_PACKAGE_DIR CONNECT');
    process.exit(2);
}
main(process.argv[2], process.argv[3]).catch((error) => {
    console.log(`failed: ${error.stack || error} ${JSON.stringify(error.odbcErrors || [])}`);
    process.exit(1);
});
