// A host that is a Go program: cgo calls the ODBC API through unixODBC, which
// loads the sample driver, whose library starts its runtime inside the Go
// process. Go owns the process's signals (it handles every one, real-time
// signals included, and preempts goroutines with SIGURG) and gives each of
// its threads an alternate signal stack that it requires to find unchanged.
//
// Usage: go_host <scenario> <target> [<gomaxprocs>]
//
//	connect     one connection: a table written with bound parameters and
//	            read back, an SQL error's SQLSTATE, disconnect
//	goroutines  16 goroutines with a connection each make calls in rounds,
//	            while others spin and are preempted; a quarter of the callers
//	            lock their OS thread and spin on it between calls, so that
//	            preemption signals land on threads that made calls;
//	            runtime.GC() between rounds. <gomaxprocs> 0 keeps Go's default.
//
// <target> is a data source name (SQLConnect) or a connection string
// (SQLDriverConnect). The host prints one line per result and exits 0 when
// every call gave what it should, 1 at the first one that did not, 3 when the
// run outlives its bound and 64 on bad usage; Go's own fatal errors exit 2.
package main

/*
#cgo LDFLAGS: -lodbc
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sql.h>
#include <sqlext.h>

// ODBC passes small integer attributes in pointer arguments; Go would have
// to make an unsafe.Pointer of an integer for that.
static SQLRETURN set_odbc3(SQLHENV env) {
	return SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0);
}
*/
import "C"

import (
	"fmt"
	"os"
	"os/signal"
	"runtime"
	"strconv"
	"strings"
	"sync"
	"sync/atomic"
	"syscall"
	"time"
	"unsafe"
)

// The whole run's bound; the test's own is longer, so a hang ends here with
// every goroutine's stack on standard error.
const bound = 30 * time.Second

var calls int64 // ODBC calls made and checked

// exit flushes C's standard streams first: the library's log (with
// ENABLE_TALVO_LOG set) goes to C's stdout, and Go's exit does not flush it.
func exit(status int) {
	C.fflush(nil)
	os.Exit(status)
}

func fail(format string, args ...interface{}) {
	fmt.Fprintf(os.Stderr, "go_host: "+format+"\n", args...)
	exit(1)
}

func ok(rc C.SQLRETURN) bool { return rc == C.SQL_SUCCESS || rc == C.SQL_SUCCESS_WITH_INFO }

// The first diagnostic record of a handle: its SQLSTATE and message.
func diagnostic(kind C.SQLSMALLINT, h C.SQLHANDLE) (string, string) {
	var state [6]C.SQLCHAR
	var message [512]C.SQLCHAR
	var native C.SQLINTEGER
	var length C.SQLSMALLINT
	rc := C.SQLGetDiagRec(kind, h, 1, &state[0], &native, &message[0],
		C.SQLSMALLINT(len(message)), &length)
	atomic.AddInt64(&calls, 1)
	if !ok(rc) {
		return "", fmt.Sprintf("(no diagnostic: SQLGetDiagRec returned %d)", rc)
	}
	return gostring(state[:]), gostring(message[:])
}

// check ends the host unless rc is a success.
func check(what string, kind C.SQLSMALLINT, h C.SQLHANDLE, rc C.SQLRETURN) {
	atomic.AddInt64(&calls, 1)
	if !ok(rc) {
		state, message := diagnostic(kind, h)
		fail("%s returned %d: %s %s", what, rc, state, message)
	}
}

func gostring(text []C.SQLCHAR) string {
	return C.GoString((*C.char)(unsafe.Pointer(&text[0])))
}

func cstring(s string) (*C.SQLCHAR, func()) {
	p := C.CString(s)
	return (*C.SQLCHAR)(unsafe.Pointer(p)), func() { C.free(unsafe.Pointer(p)) }
}

func newEnvironment() C.SQLHANDLE {
	var env C.SQLHANDLE
	check("SQLAllocHandle(ENV)", C.SQL_HANDLE_ENV, nil,
		C.SQLAllocHandle(C.SQL_HANDLE_ENV, nil, &env))
	check("SQLSetEnvAttr(ODBC_VERSION)", C.SQL_HANDLE_ENV, env, C.set_odbc3(C.SQLHENV(env)))
	return env
}

func connect(env C.SQLHANDLE, target string) C.SQLHANDLE {
	var dbc C.SQLHANDLE
	check("SQLAllocHandle(DBC)", C.SQL_HANDLE_ENV, env,
		C.SQLAllocHandle(C.SQL_HANDLE_DBC, env, &dbc))
	text, free := cstring(target)
	defer free()
	if strings.Contains(target, "=") {
		check("SQLDriverConnect", C.SQL_HANDLE_DBC, dbc,
			C.SQLDriverConnect(C.SQLHDBC(dbc), nil, text, C.SQL_NTS, nil, 0, nil,
				C.SQL_DRIVER_NOPROMPT))
	} else {
		check("SQLConnect", C.SQL_HANDLE_DBC, dbc,
			C.SQLConnect(C.SQLHDBC(dbc), text, C.SQL_NTS, nil, 0, nil, 0))
	}
	return dbc
}

func disconnect(dbc C.SQLHANDLE) {
	check("SQLDisconnect", C.SQL_HANDLE_DBC, dbc, C.SQLDisconnect(C.SQLHDBC(dbc)))
	check("SQLFreeHandle(DBC)", C.SQL_HANDLE_DBC, dbc, C.SQLFreeHandle(C.SQL_HANDLE_DBC, dbc))
}

func newStatement(dbc C.SQLHANDLE) C.SQLHANDLE {
	var stmt C.SQLHANDLE
	check("SQLAllocHandle(STMT)", C.SQL_HANDLE_DBC, dbc,
		C.SQLAllocHandle(C.SQL_HANDLE_STMT, dbc, &stmt))
	return stmt
}

func freeStatement(stmt C.SQLHANDLE) {
	check("SQLFreeHandle(STMT)", C.SQL_HANDLE_STMT, stmt,
		C.SQLFreeHandle(C.SQL_HANDLE_STMT, stmt))
}

func execDirect(stmt C.SQLHANDLE, sql string) C.SQLRETURN {
	text, free := cstring(sql)
	defer free()
	return C.SQLExecDirect(C.SQLHSTMT(stmt), text, C.SQL_NTS)
}

func execute(dbc C.SQLHANDLE, sql string) {
	stmt := newStatement(dbc)
	check("SQLExecDirect("+sql+")", C.SQL_HANDLE_STMT, stmt, execDirect(stmt, sql))
	freeStatement(stmt)
}

// query runs sql and returns its rows, each as its columns' text joined by
// '|', NULL as "NULL".
func query(dbc C.SQLHANDLE, sql string) []string {
	stmt := newStatement(dbc)
	defer freeStatement(stmt)
	check("SQLExecDirect("+sql+")", C.SQL_HANDLE_STMT, stmt, execDirect(stmt, sql))
	var columns C.SQLSMALLINT
	check("SQLNumResultCols", C.SQL_HANDLE_STMT, stmt,
		C.SQLNumResultCols(C.SQLHSTMT(stmt), &columns))
	var rows []string
	var buffer [256]C.char
	for {
		rc := C.SQLFetch(C.SQLHSTMT(stmt))
		if rc == C.SQL_NO_DATA {
			atomic.AddInt64(&calls, 1)
			break
		}
		check("SQLFetch", C.SQL_HANDLE_STMT, stmt, rc)
		fields := make([]string, columns)
		for c := range fields {
			var indicator C.SQLLEN
			check("SQLGetData", C.SQL_HANDLE_STMT, stmt,
				C.SQLGetData(C.SQLHSTMT(stmt), C.SQLUSMALLINT(c+1), C.SQL_C_CHAR,
					C.SQLPOINTER(&buffer[0]), C.SQLLEN(len(buffer)), &indicator))
			if indicator == C.SQL_NULL_DATA {
				fields[c] = "NULL"
			} else {
				fields[c] = C.GoString(&buffer[0])
			}
		}
		rows = append(rows, strings.Join(fields, "|"))
	}
	return rows
}

func expectRows(dbc C.SQLHANDLE, sql string, want ...string) {
	got := query(dbc, sql)
	if strings.Join(got, "\n") != strings.Join(want, "\n") {
		fail("%s gave %q, not %q", sql, got, want)
	}
}

// expectError runs sql, which must fail with the SQLSTATE given and a
// message that holds the text given; returns the SQLSTATE.
func expectError(dbc C.SQLHANDLE, sql, wantState, wantText string) string {
	stmt := newStatement(dbc)
	defer freeStatement(stmt)
	rc := execDirect(stmt, sql)
	atomic.AddInt64(&calls, 1)
	if rc != C.SQL_ERROR {
		fail("%s returned %d, not SQL_ERROR", sql, rc)
	}
	state, message := diagnostic(C.SQL_HANDLE_STMT, stmt)
	if state != wantState || !strings.Contains(message, wantText) {
		fail("%s failed with %s %q, not %s and %q", sql, state, message, wantState, wantText)
	}
	return state
}

// An INSERT prepared once with its parameters bound to C memory (the driver
// reads them at each SQLExecute, long after SQLBindParameter, where Go
// memory may not be kept by C).
type insert struct {
	stmt      C.SQLHANDLE
	id        *C.SQLINTEGER
	name      *C.char
	value     *C.double
	indicator *C.SQLLEN // name's, then value's
}

const nameSize = 64

func prepareInsert(dbc C.SQLHANDLE, sql string) *insert {
	in := &insert{
		stmt:      newStatement(dbc),
		id:        (*C.SQLINTEGER)(C.malloc(C.size_t(unsafe.Sizeof(C.SQLINTEGER(0))))),
		name:      (*C.char)(C.malloc(nameSize)),
		value:     (*C.double)(C.malloc(C.size_t(unsafe.Sizeof(C.double(0))))),
		indicator: (*C.SQLLEN)(C.malloc(C.size_t(2 * unsafe.Sizeof(C.SQLLEN(0))))),
	}
	text, free := cstring(sql)
	defer free()
	h := C.SQLHSTMT(in.stmt)
	check("SQLPrepare("+sql+")", C.SQL_HANDLE_STMT, in.stmt, C.SQLPrepare(h, text, C.SQL_NTS))
	check("SQLBindParameter(1)", C.SQL_HANDLE_STMT, in.stmt,
		C.SQLBindParameter(h, 1, C.SQL_PARAM_INPUT, C.SQL_C_SLONG, C.SQL_INTEGER, 0, 0,
			C.SQLPOINTER(in.id), 0, nil))
	check("SQLBindParameter(2)", C.SQL_HANDLE_STMT, in.stmt,
		C.SQLBindParameter(h, 2, C.SQL_PARAM_INPUT, C.SQL_C_CHAR, C.SQL_VARCHAR, nameSize-1, 0,
			C.SQLPOINTER(in.name), nameSize, in.indicators(0)))
	check("SQLBindParameter(3)", C.SQL_HANDLE_STMT, in.stmt,
		C.SQLBindParameter(h, 3, C.SQL_PARAM_INPUT, C.SQL_C_DOUBLE, C.SQL_DOUBLE, 0, 0,
			C.SQLPOINTER(in.value), 0, in.indicators(1)))
	return in
}

func (in *insert) indicators(i int) *C.SQLLEN {
	offset := uintptr(i) * unsafe.Sizeof(C.SQLLEN(0))
	return (*C.SQLLEN)(unsafe.Add(unsafe.Pointer(in.indicator), offset))
}

// run inserts one row; a nil value is NULL.
func (in *insert) run(id int, name string, value *float64) {
	*in.id = C.SQLINTEGER(id)
	if len(name) >= nameSize {
		fail("name %q is too long", name)
	}
	text := C.CString(name)
	C.strcpy(in.name, text)
	C.free(unsafe.Pointer(text))
	*in.indicators(0) = C.SQL_NTS
	if value == nil {
		*in.indicators(1) = C.SQL_NULL_DATA
	} else {
		*in.value = C.double(*value)
		*in.indicators(1) = 0
	}
	check("SQLExecute", C.SQL_HANDLE_STMT, in.stmt, C.SQLExecute(C.SQLHSTMT(in.stmt)))
}

func (in *insert) close() {
	freeStatement(in.stmt)
	C.free(unsafe.Pointer(in.id))
	C.free(unsafe.Pointer(in.name))
	C.free(unsafe.Pointer(in.value))
	C.free(unsafe.Pointer(in.indicator))
}

func connectScenario(target string) {
	env := newEnvironment()
	dbc := connect(env, target)
	fmt.Println("connected")
	execute(dbc, "CREATE TABLE river (id INTEGER, name TEXT, length REAL)")
	in := prepareInsert(dbc, "INSERT INTO river (id, name, length) VALUES (?, ?, ?)")
	nile, amur := 6650.5, 2824.25
	in.run(1, "Nile", &nile)
	in.run(2, "Amur", &amur)
	in.run(3, "Léman's Rhône", nil)
	in.close()
	for _, row := range query(dbc, "SELECT id, name, length FROM river ORDER BY id") {
		fmt.Println(row)
	}
	fmt.Println("error: " +
		expectError(dbc, "SELECT * FROM nowhere", "42S02", "no such table: nowhere"))
	fmt.Println("error: " + expectError(dbc, "SELEC 1", "42000", `near "SELEC": syntax error`))
	expectRows(dbc, "SELECT 'still connected'", "still connected")
	disconnect(dbc)
	check("SQLFreeHandle(ENV)", C.SQL_HANDLE_ENV, env, C.SQLFreeHandle(C.SQL_HANDLE_ENV, env))
	fmt.Println("closed")
}

const (
	callers      = 16
	lockedEvery  = 4 // every fourth caller locks its OS thread
	spinners     = 4
	rounds       = 4
	rowsPerRound = 3
	numbers      = 100
	// Longer than the 10 ms after which Go's monitor preempts a running
	// goroutine with a signal to its thread.
	spinTime = 25 * time.Millisecond
)

var sink int64

// spin runs for d in a loop without function calls, which only a preemption
// signal can interrupt; it reads the clock every few million iterations.
func spin(d time.Duration) {
	start := time.Now()
	var x int64
	for time.Since(start) < d {
		for i := int64(0); i < 4<<20; i++ {
			x += i ^ (x >> 3)
		}
	}
	atomic.AddInt64(&sink, x)
}

// One caller's round: a count over the shared table, rows of its own in a
// temporary table through a prepared statement, and an SQL error. A caller
// with a locked thread spins on it after each call.
func callerRound(dbc C.SQLHANDLE, caller, round int, locked bool) {
	pause := func() {
		if locked {
			spin(spinTime)
		}
	}
	if round == 0 {
		execute(dbc, "CREATE TEMP TABLE mine (round INTEGER, name TEXT, value REAL)")
		pause()
	}
	limit := caller*5 + round + 1
	expectRows(dbc, fmt.Sprintf("SELECT count(*), sum(n) FROM numbers WHERE n <= %d", limit),
		fmt.Sprintf("%d|%d", limit, limit*(limit+1)/2))
	pause()
	in := prepareInsert(dbc, "INSERT INTO mine (round, name, value) VALUES (?, ?, ?)")
	for r := 0; r < rowsPerRound; r++ {
		value := float64(caller) + float64(r)/4
		in.run(round, fmt.Sprintf("caller %d row %d", caller, r), &value)
	}
	in.close()
	pause()
	// Each round's rows hold caller, caller+1/4 and caller+1/2.
	rows := rowsPerRound * (round + 1)
	expectRows(dbc,
		"SELECT count(*), count(DISTINCT round), min(name), "+
			"CAST(sum(value) * 4 AS INTEGER) FROM mine",
		fmt.Sprintf("%d|%d|caller %d row 0|%d", rows, round+1, caller, (round+1)*(12*caller+3)))
	pause()
	missing := fmt.Sprintf("missing_%d", caller)
	expectError(dbc, "SELECT * FROM "+missing, "42S02", "no such table: "+missing)
	pause()
}

func goroutinesScenario(target string, procs int) {
	if procs > 0 {
		runtime.GOMAXPROCS(procs)
	}
	fmt.Printf("gomaxprocs: %d\n", runtime.GOMAXPROCS(0))
	// SIGURG, Go's preemption signal, is also passed to a channel that asks
	// for it: the count (a lower bound, Go merges pending ones) shows that
	// preemption happened at all.
	var preemptions int64
	urgent := make(chan os.Signal, 64)
	signal.Notify(urgent, syscall.SIGURG)
	go func() {
		for range urgent {
			atomic.AddInt64(&preemptions, 1)
		}
	}()

	env := newEnvironment()
	setup := connect(env, target)
	execute(setup, "CREATE TABLE numbers (n INTEGER)")
	execute(setup, fmt.Sprintf("INSERT INTO numbers WITH RECURSIVE c(n) AS "+
		"(SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < %d) SELECT n FROM c", numbers))
	expectRows(setup, "SELECT count(*) FROM numbers", strconv.Itoa(numbers))

	connections := make([]C.SQLHANDLE, callers)
	for round := 0; round < rounds; round++ {
		var stop int32
		var spinning sync.WaitGroup
		for s := 0; s < spinners; s++ {
			spinning.Add(1)
			go func() {
				defer spinning.Done()
				for atomic.LoadInt32(&stop) == 0 {
					spin(time.Millisecond)
				}
			}()
		}
		var calling sync.WaitGroup
		for c := 0; c < callers; c++ {
			calling.Add(1)
			go func(c int) {
				defer calling.Done()
				locked := c%lockedEvery == 0
				if locked {
					// Never unlocked: the thread ends with the goroutine,
					// so the next round's locked callers run on fresh ones.
					runtime.LockOSThread()
				}
				if round == 0 {
					connections[c] = connect(env, target)
				}
				callerRound(connections[c], c, round, locked)
				if round == rounds-1 {
					disconnect(connections[c])
				}
			}(c)
		}
		calling.Wait()
		atomic.StoreInt32(&stop, 1)
		spinning.Wait()
		runtime.GC()
		fmt.Printf("round %d\n", round)
	}
	disconnect(setup)
	check("SQLFreeHandle(ENV)", C.SQL_HANDLE_ENV, env, C.SQLFreeHandle(C.SQL_HANDLE_ENV, env))
	signal.Stop(urgent)
	if atomic.LoadInt64(&preemptions) == 0 {
		fail("no preemption signal was seen")
	}
	fmt.Println("preempted")
	fmt.Println("closed")
	fmt.Fprintf(os.Stderr, "go_host: %d calls, at least %d preemption signals\n",
		atomic.LoadInt64(&calls), atomic.LoadInt64(&preemptions))
}

func usage() {
	fmt.Fprintln(os.Stderr,
		"usage: go_host connect <target> | go_host goroutines <target> <gomaxprocs>")
	exit(64)
}

func main() {
	if len(os.Args) < 3 {
		usage()
	}
	time.AfterFunc(bound, func() {
		fmt.Fprintf(os.Stderr, "go_host: %s did not finish within %v\n", os.Args[1], bound)
		os.Stderr.Write(stacks())
		// Not exit(): a thread that hangs inside C's stdio would hold its lock.
		os.Exit(3)
	})
	switch os.Args[1] {
	case "connect":
		if len(os.Args) != 3 {
			usage()
		}
		connectScenario(os.Args[2])
	case "goroutines":
		if len(os.Args) != 4 {
			usage()
		}
		procs, err := strconv.Atoi(os.Args[3])
		if err != nil || procs < 0 {
			usage()
		}
		goroutinesScenario(os.Args[2], procs)
	default:
		usage()
	}
	exit(0)
}

func stacks() []byte {
	buffer := make([]byte, 1<<20)
	return buffer[:runtime.Stack(buffer, true)]
}
