#!/usr/bin/env bash
# arkivo against Info-ZIP zip/unzip on the same machine, in the same run:
# a mixed tree (many small text files and some incompressible ones) and one
# large database-dump-like text file. Corpora are generated in a temporary
# folder and deleted afterwards.
#   ARKIVO_BENCH_TREE_MB (default 400), ARKIVO_BENCH_DUMP_MB (default 1024),
#   ARKIVO_BENCH_DIR (default /var/tmp) choose sizes and place;
#   ARKIVO_BENCH_ROUNDS (default 1) runs each command that many times and keeps
#   the fastest, for machines shared with other work.
# Targets, on each corpus: backup at least 3x zip's speed with an archive no
# larger than zip's, extract at least 4x unzip's speed, peak memory under 500 MB.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${SUITE_BUILD_DIR:-$here/../build-release}"
arkivo="$build/bin/arkivo"
tree_mb="${ARKIVO_BENCH_TREE_MB:-400}"
dump_mb="${ARKIVO_BENCH_DUMP_MB:-1024}"
rounds="${ARKIVO_BENCH_ROUNDS:-1}"
for tool in "$arkivo" zip unzip /usr/bin/time awk; do
    command -v "$tool" >/dev/null || { echo "arkivo bench: $tool is missing" >&2; exit 1; }
done

work="$(mktemp -d "${ARKIVO_BENCH_DIR:-/var/tmp}/arkivo-bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT
unset DISPLAY WAYLAND_DISPLAY

# Text lines of a sales database dump: ids, names, dates, amounts, codes.
gen_text() { # SEED MEGABYTES FILE
    awk -v seed="$1" -v limit="$(($2 * 1048576))" -v out="$3" 'BEGIN {
        srand(seed)
        split("ana bruno carla diego elisa fabio gabriela heitor iara joao karina lucas " \
              "marina nuno olivia paulo quiteria rafael sofia tiago ursula vitor wesley yara", names)
        split("Sao Paulo|Rio de Janeiro|Belo Horizonte|Curitiba|Porto Alegre|Recife|Salvador|" \
              "Fortaleza|Manaus|Goiania|Campinas|Florianopolis", cities, "|")
        split("caneta|caderno|papel A4|grampeador|toner|monitor|teclado|mouse|cadeira|mesa|" \
              "cabo de rede|roteador|impressora|nobreak|pendrive", items, "|")
        size = 0; id = int(rand() * 100000)
        while (size < limit) {
            id += 1 + int(rand() * 3)
            line = sprintf("INSERT INTO vendas VALUES (%d, \"%s %s\", \"%s\", \"2023-%02d-%02d %02d:%02d:%02d\", %d, \"%s\", %d.%02d, \"%s\");", \
                id, names[1 + int(rand() * 24)], names[1 + int(rand() * 24)], cities[1 + int(rand() * 12)], \
                1 + int(rand() * 12), 1 + int(rand() * 28), int(rand() * 24), int(rand() * 60), int(rand() * 60), \
                1 + int(rand() * 40), items[1 + int(rand() * 15)], int(rand() * 5000), int(rand() * 100), \
                (rand() < 0.8 ? "pago" : "pendente"))
            print line > out
            size += length(line) + 1
        }
        close(out)
    }'
}

gen_tree() { # FOLDER MEGABYTES
    local folder="$1" text_mb=$(($2 * 3 / 4)) noise_mb=$(($2 / 4))
    mkdir -p "$folder"
    awk -v seed=7 -v limit="$((text_mb * 1048576))" -v root="$folder" 'BEGIN {
        srand(seed)
        split("int void return const static struct class public private if else for while " \
              "switch case break continue namespace template typename auto bool char size_t " \
              "std::vector std::string QString nullptr true false include define", words)
        size = 0; n = 0
        while (size < limit) {
            dir = sprintf("%s/modulo%02d/sub%02d", root, n % 23, (n / 23) % 11)
            if (!(dir in made)) { system("mkdir -p \"" dir "\""); made[dir] = 1 }
            file = sprintf("%s/arquivo%05d.txt", dir, n)
            want = 2000 + int(rand() * rand() * 200000); written = 0
            while (written < want) {
                line = ""
                for (w = 0; w < 4 + int(rand() * 9); w++) {
                    line = line words[1 + int(rand() * 31)] (rand() < 0.3 ? sprintf("_%d", int(rand() * 500)) : "") " "
                }
                line = line ";"
                print line > file
                written += length(line) + 1
            }
            close(file)
            size += written; n++
        }
    }'
    mkdir -p "$folder/binarios"
    local i=0 left=$noise_mb
    while ((left > 0)); do
        local chunk=$((left < 8 ? left : 8))
        head -c "$((chunk * 1048576))" /dev/urandom >"$folder/binarios/dados$i.bin"
        left=$((left - chunk)); i=$((i + 1))
    done
}

# Runs a command; prints "seconds peak_kb cpu_seconds" of its fastest round.
# BEFORE (a command) runs ahead of each round: removing what the last one made.
measure() {
    local before="$1"; shift
    local log="$work/time.log" best=""
    for ((r = 0; r < rounds; r++)); do
        eval "$before"
        /usr/bin/time -f "%e %M %U %S" -o "$log" "$@" >/dev/null 2>"$work/stderr.log" || {
            echo "arkivo bench: failed: $*" >&2; cat "$work/stderr.log" >&2; exit 1; }
        local line
        line="$(awk '{ printf "%s %s %.2f", $1, $2, $3 + $4 }' "$log")"
        if [[ -z "$best" ]] || awk -v a="${line%% *}" -v b="${best%% *}" 'BEGIN { exit !(a < b) }'; then
            best="$line"
        fi
    done
    echo "$best"
}

mbs() { awk -v b="$1" -v s="$2" 'BEGIN { printf "%.1f", b / 1048576 / (s > 0 ? s : 0.01) }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
div() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }

bench_corpus() { # NAME SOURCE_FOLDER
    local name="$1" src="$2" bytes
    bytes=$(du -sb "$src" | cut -f1)
    local load
    load="$(cut -d' ' -f1-3 /proc/loadavg)"
    read -r a_s a_kb a_cpu < <(measure 'rm -f "$work/a.zip"' "$arkivo" /backup "$src" "$work/a.zip")
    read -r z_s z_kb z_cpu < <(cd "$src" && measure 'rm -f "$work/z.zip"' zip -r -q "$work/z.zip" .)
    local a_size z_size
    a_size=$(stat -c %s "$work/a.zip"); z_size=$(stat -c %s "$work/z.zip")
    unzip -tq "$work/a.zip" >/dev/null
    read -r ax_s ax_kb ax_cpu < <(measure 'rm -rf "$work/out"' "$arkivo" /extract "$work/a.zip" "$work/out")
    read -r ux_s ux_kb ux_cpu < <(measure 'rm -rf "$work/out"' unzip -q "$work/a.zip" -d "$work/out")
    rm -rf "$work/out"
    printf '%s: %s MB of input, load average %s before, %s after\n' "$name" \
        "$(awk -v b="$bytes" 'BEGIN { printf "%.0f", b / 1048576 }')" "$load" \
        "$(cut -d' ' -f1-3 /proc/loadavg)"
    printf '  %-16s %9s %8s %10s %10s %9s\n' "" "seconds" "MB/s" "ratio" "peak MB" "CPU s"
    printf '  %-16s %9s %8s %10s %10s %9s\n' "arkivo /backup" "$a_s" "$(mbs "$bytes" "$a_s")" "$(ratio "$a_size" "$bytes")" "$((a_kb / 1024))" "$a_cpu"
    printf '  %-16s %9s %8s %10s %10s %9s\n' "zip -r" "$z_s" "$(mbs "$bytes" "$z_s")" "$(ratio "$z_size" "$bytes")" "$((z_kb / 1024))" "$z_cpu"
    printf '  %-16s %9s %8s %10s %10s %9s\n' "arkivo /extract" "$ax_s" "$(mbs "$bytes" "$ax_s")" "" "$((ax_kb / 1024))" "$ax_cpu"
    printf '  %-16s %9s %8s %10s %10s %9s\n' "unzip" "$ux_s" "$(mbs "$bytes" "$ux_s")" "" "$((ux_kb / 1024))" "$ux_cpu"
    local backup_x size_x extract_x peak_mb
    backup_x="$(div "$z_s" "$a_s")"; size_x="$(ratio "$a_size" "$z_size")"
    extract_x="$(div "$ux_s" "$ax_s")"; peak_mb=$(((a_kb > ax_kb ? a_kb : ax_kb) / 1024))
    printf '  arkivo/Info-ZIP: backup speed %sx, archive size %sx, extract speed %sx\n' \
        "$backup_x" "$size_x" "$extract_x"
    # Under load the CPU times drift less than the elapsed ones.
    printf '  Info-ZIP/arkivo CPU time: backup %sx, extract %sx\n' \
        "$(div "$z_cpu" "$a_cpu")" "$(div "$ux_cpu" "$ax_cpu")"
    printf '  targets: backup >= 3x %s, size <= 1x %s, extract >= 4x %s, peak < 500 MB %s (%s MB)\n' \
        "$(verdict "$backup_x >= 3")" "$(verdict "$size_x <= 1")" "$(verdict "$extract_x >= 4")" \
        "$(verdict "$peak_mb < 500")" "$peak_mb"
}

verdict() { awk "BEGIN { print ($1) ? \"met\" : \"MISSED\" }"; }

echo "arkivo bench on $(nproc) cores (corpora: tree ${tree_mb} MB, dump ${dump_mb} MB)," \
    "load average $(cut -d' ' -f1-3 /proc/loadavg)"
gen_tree "$work/arvore" "$tree_mb"
bench_corpus "mixed tree" "$work/arvore"
rm -rf "$work/arvore"

mkdir -p "$work/dump"
gen_text 11 64 "$work/part.sql"
for ((i = 0; i < dump_mb / 64; i++)); do cat "$work/part.sql"; done >"$work/dump/vendas.sql"
rm -f "$work/part.sql"
bench_corpus "dump file" "$work/dump"
