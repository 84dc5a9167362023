# Sourced by the site scripts: serves a `vantrel site` folder with nginx (scripts/nginx-site.conf)
# on a free port of 127.0.0.1, in the background, everything else in a temporary folder; sets
# SITE_URL and SITE_NGINX_PID. The caller's EXIT trap calls stop_site_nginx.
#   start_site_nginx SITE_DIR
start_site_nginx() {
  local site
  site=$(realpath "$1")
  SITE_NGINX_DIR=$(mktemp -d)
  chmod 755 "$SITE_NGINX_DIR"
  local port
  port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  cat >"$SITE_NGINX_DIR/nginx.conf" <<CONF
daemon off;
worker_processes auto;
pid $SITE_NGINX_DIR/nginx.pid;
error_log $SITE_NGINX_DIR/error.log warn;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $SITE_NGINX_DIR/body;
  proxy_temp_path $SITE_NGINX_DIR/proxy;
  fastcgi_temp_path $SITE_NGINX_DIR/fastcgi;
  uwsgi_temp_path $SITE_NGINX_DIR/uwsgi;
  scgi_temp_path $SITE_NGINX_DIR/scgi;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 1000000;
  open_file_cache max=10000;
  server {
    listen 127.0.0.1:$port;
    root $site;
    include $PWD/scripts/nginx-site.conf;
  }
}
CONF
  nginx -c "$SITE_NGINX_DIR/nginx.conf" -p "$SITE_NGINX_DIR" &
  SITE_NGINX_PID=$!
  SITE_URL="http://127.0.0.1:$port"
  for _ in $(seq 1 100); do
    curl -sf -o /dev/null "$SITE_URL/index.html" && return 0
    kill -0 "$SITE_NGINX_PID" 2>/dev/null || break
    sleep 0.1
  done
  echo "nginx did not start on $site:" >&2
  cat "$SITE_NGINX_DIR/error.log" >&2
  return 1
}

stop_site_nginx() {
  if [ -n "${SITE_NGINX_PID:-}" ]; then
    kill -TERM "$SITE_NGINX_PID" 2>/dev/null || true
    wait "$SITE_NGINX_PID" 2>/dev/null || true
    SITE_NGINX_PID=""
  fi
  [ -n "${SITE_NGINX_DIR:-}" ] && rm -rf "$SITE_NGINX_DIR"
  SITE_NGINX_DIR=""
}
