#!/usr/bin/env bash
# The suite's main job end to end, on a throw-away certificate store:
# Norvasign runs without a window on a free loopback port, norvasign-call lists the
# certificates and has a sample NFS-e signed, and xmlsec1 verifies the signature.
#   scripts/demo.sh BIN_DIR
set -euo pipefail
bin="$(cd "$1" && pwd)"
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
server_pid=""
cleanup() {
    if [[ -n "$server_pid" ]] && kill -0 "$server_pid" 2>/dev/null; then
        kill -TERM "$server_pid" 2>/dev/null || true
        wait "$server_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

step() { printf '\n==> %s\n' "$*"; }
quiet() { "$@" >"$work/cmd.out" 2>&1 || { cat "$work/cmd.out" >&2; return 1; }; }

step "1. Repositório de certificados temporário com um certificado de demonstração"
home="$work/home"
db="sql:$home/.pki/nssdb"
mkdir -p "$home/.pki/nssdb" "$work/pki"
cd "$work/pki"
quiet certutil -N -d "$db" --empty-password
quiet openssl req -x509 -newkey rsa:2048 -nodes -days 30 -keyout ca.key -out ca.pem \
    -subj "/O=ICP-Brasil/CN=AC DEMONSTRACAO" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign"
quiet openssl req -newkey rsa:2048 -nodes -keyout demo.key -out demo.csr \
    -subj "/C=BR/O=ICP-Brasil/CN=EMPRESA DEMONSTRACAO LTDA:12345678000199"
printf 'basicConstraints=CA:FALSE\nkeyUsage=digitalSignature,nonRepudiation,keyEncipherment\n' >leaf.ext
quiet openssl x509 -req -in demo.csr -CA ca.pem -CAkey ca.key -set_serial 0x4E4F52564153 \
    -days 30 -extfile leaf.ext -out demo.pem
quiet certutil -A -d "$db" -n "AC DEMONSTRACAO" -t "CT,C,C" -i ca.pem
quiet openssl pkcs12 -export -inkey demo.key -in demo.pem -name demo -passout pass: -out demo.p12
quiet pk12util -i demo.p12 -d "$db" -W "" -K ""
rm -f demo.key ca.key demo.p12
echo "Certificado: $(openssl x509 -in demo.pem -noout -subject -serial)"

step "2. Norvasign sem janela, com configuração temporária (porta escolhida pelo sistema)"
mkdir -p "$work/server"
cp "$bin/Norvasign" "$work/server/"
printf '[CONFIGURACAO]\r\nPORTA=0\r\n' >"$work/server/Norvasign.ini"
HOME="$home" "$work/server/Norvasign" --headless 2>"$work/server.err" &
server_pid=$!
port=""
for _ in $(seq 1 100); do
    port="$(sed -n 's/.*iniciado na porta \([0-9]*\).*/\1/p' "$work/server.err")"
    [[ -n "$port" ]] && break
    kill -0 "$server_pid" 2>/dev/null || break
    sleep 0.1
done
if [[ -z "$port" ]]; then
    echo "O Norvasign não iniciou:" >&2
    cat "$work/server.err" >&2
    exit 1
fi
echo "Norvasign atendendo na porta $port (pid $server_pid)"

step "3. Lista de certificados (norvasign-call list)"
list="$("$bin/norvasign-call" --host 127.0.0.1 --port "$port" list)"
echo "$list"
serial="$(sed -n 's/.*serial=\([0-9A-F]*\)|.*/\1/p' <<<"$list" | head -1)"
[[ -n "$serial" ]] || { echo "Nenhum certificado na lista." >&2; exit 1; }

step "4. Assinatura da NFS-e de exemplo com o número de série $serial (norvasign-call sign)"
"$bin/norvasign-call" --host 127.0.0.1 --port "$port" sign --serial "$serial" \
    "$here/demo/nfse-exemplo.xml" >"$work/assinada.xml"
echo "Documento assinado: $(wc -c <"$work/assinada.xml") bytes"
grep -o '<SignatureValue>[^<]\{0,40\}' "$work/assinada.xml" | sed 's/$/.../'

step "5. Verificação independente da assinatura (xmlsec1 --verify)"
xmlsec1 --verify --trusted-pem "$work/pki/ca.pem" "$work/assinada.xml"

step "6. Parada do servidor (SIGTERM)"
kill -TERM "$server_pid"
wait "$server_pid" && echo "Norvasign terminou com código 0."
server_pid=""
echo
echo "Demonstração concluída: lista, assinatura e verificação funcionaram."
