#!/usr/bin/env bash
# Renovix end to end without a window, against the test update service on loopback:
# a signed installer (a small shell script) is found, downloaded, checked and started;
# then a tampered one is refused.
#   renovix/tests/demo.sh BIN_DIR
set -euo pipefail
bin="$(cd "$1" && pwd)"
here="$(cd "$(dirname "$0")" && pwd)"
# shellcheck source=update_service.sh
source "$here/update_service.sh"
work="$(mktemp -d)"
service_pid=""
cleanup() {
    if [[ -n "$service_pid" ]]; then
        exec {service_in}>&- 2>/dev/null || true
        wait "$service_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

step() { printf '\n==> %s\n' "$*"; }
quiet() { "$@" >"$work/cmd.out" 2>&1 || { cat "$work/cmd.out" >&2; return 1; }; }

step "1. Chave minisign do fornecedor e instalador 2.1.0.7 assinado"
mkdir -p "$work/servico/Vendas" "$work/Vendas" "$work/bin" "$work/pacotes"
quiet minisign -G -W -f -p "$work/renovix.pub" -s "$work/renovix.key"
installer="$work/servico/Vendas/Vendas-update-2.1.0.7.exe"
cat >"$installer" <<SCRIPT
#!/bin/sh
echo "Instalador de Vendas 2.1.0.7 executado: \$0" | tee "$work/instalado.txt"
SCRIPT
quiet minisign -S -s "$work/renovix.key" -m "$installer" -t "Vendas 2.1.0.7"
printf '2.1.0.7\n' >"$work/servico/versao.txt"
echo "Publicado: $(basename "$installer") e $(basename "$installer").minisig"

step "2. Serviço de atualização de teste em 127.0.0.1 (porta escolhida pelo sistema)"
start_update_service "$here/update_service.py" "$work/servico" "$work" ||
    { echo "O serviço de teste não iniciou." >&2; exit 1; }
echo "Serviço atendendo em http://127.0.0.1:$port"

step "3. Pasta do programa Vendas: Renovix, Renovix.ini e o arquivo de versões (2.1.0.6)"
cp "$bin/Renovix" "$work/Vendas/"
printf '[geral]\r\nurlPackages=http://127.0.0.1:%s/mox/\r\nurlListFiles=http://127.0.0.1:%s/checarVersao\r\npackagesDir=%s\r\nchavePublica=%s\r\n' \
    "$port" "$port" "$work/pacotes" "$(tail -1 "$work/renovix.pub")" >"$work/Vendas/Renovix.ini"
printf '[Vendas]\r\nappVersion=2.1.0.6\r\ncodFranquia=510\r\n' >"$work/Vendas/Vendas.versions.ini"
# The desktop's handler for the installer, standing in for xdg-open: runs the script.
printf '#!/bin/sh\nexec sh "$1"\n' >"$work/bin/xdg-open"
chmod +x "$work/bin/xdg-open"
sed 's/^/  /' "$work/Vendas/Renovix.ini" | tr -d '\r'

run_renovix() {
    set +e
    PATH="$work/bin:$PATH" no_proxy=127.0.0.1 NO_PROXY=127.0.0.1 \
        "$work/Vendas/Renovix" --headless --download --install 2>"$work/progresso.txt"
    code=$?
    set -e
    tail -1 "$work/progresso.txt"
    echo "Código de saída: $code"
}
wait_for_installer() {
    for _ in $(seq 1 50); do
        [[ -s "$work/instalado.txt" ]] && return 0
        sleep 0.1
    done
    return 1
}

step "4. Renovix --headless --download --install"
run_renovix
[[ "$code" -eq 10 ]] || { echo "Esperava o código 10." >&2; exit 1; }
wait_for_installer || { echo "O instalador não foi executado." >&2; exit 1; }

step "5. A assinatura do instalador baixado, conferida também com minisign"
minisign -V -p "$work/renovix.pub" -m "$work/pacotes/Vendas-update-2.1.0.7.exe"

step "6. Versão 2.1.0.8 publicada e trocada depois de assinada: o Renovix a recusa"
rm -f "$work/instalado.txt"
tampered="$work/servico/Vendas/Vendas-update-2.1.0.8.exe"
sed 's/2\.1\.0\.7/2.1.0.8/' "$installer" >"$tampered"
quiet minisign -S -s "$work/renovix.key" -m "$tampered" -t "Vendas 2.1.0.8"
printf 'echo "código inserido depois da assinatura"\n' >>"$tampered"
printf '2.1.0.8\n' >"$work/servico/versao.txt"
run_renovix
[[ "$code" -eq 1 ]] || { echo "Esperava o código 1." >&2; exit 1; }
if wait_for_installer; then
    echo "O instalador trocado foi executado!" >&2
    exit 1
fi
[[ ! -e "$work/pacotes/Vendas-update-2.1.0.8.exe" ]]
echo "Nada foi executado e nenhum instalador 2.1.0.8 ficou em $work/pacotes."
