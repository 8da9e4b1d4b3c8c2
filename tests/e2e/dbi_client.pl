# A Perl DBI client (DBD::ODBC): connects with the connection string given,
# runs a few statements and prints the rows of the query, one per line, with
# its columns joined by "|".
use strict;
use warnings;
use DBI;

my $dbh = DBI->connect("dbi:ODBC:$ARGV[0]", "", "", {RaiseError => 1, PrintError => 0, AutoCommit => 1});
$dbh->do("CREATE TABLE river (id INTEGER, name TEXT, length REAL)");
my $insert = $dbh->prepare("INSERT INTO river (id, name, length) VALUES (?, ?, ?)");
$insert->execute(@$_) for ([1, "Rhine", 1233.5], [2, "Danube", 2850], [3, "Vltava", undef]);
my $rows = $dbh->selectall_arrayref("SELECT id, name, length FROM river ORDER BY id");
print join("|", map { defined $_ ? $_ : "NULL" } @$_), "\n" for @$rows;
my $error = eval { $dbh->do("SELECT * FROM nowhere"); 1 } ? "none" : $dbh->state;
print "error: $error\n";
$dbh->disconnect;
print "disconnected\n";
